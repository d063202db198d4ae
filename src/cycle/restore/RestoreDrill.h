#pragma once

#include "ArchiveRestore.h"
#include "CycleOperations.h"
#include "CycleSettings.h"
#include "DossierOffsite.h"
#include "FileSafety.h"
#include "RestoreChoice.h"
#include "TObservedThread.h"

#include <QDateTime>
#include <QString>

#include <functional>

// What a drill ended with.
struct TDrillOutcome {
    bool Ok = false;
    QString Archive; // the archive drilled, where it was taken from
    bool FromDestination = false;
    QDateTime When;
    QString Reason; // why it failed, in French
    // The newest restore point rebuilt after the archive, where it was taken from, and when it was taken;
    // empty when the dossier has none there.
    QString Point;
    QDateTime PointTime;
    // "Exercice de restauration : ..." for the report and the journal.
    QString Line() const;
};

// The restore drill: the dossier's newest archive fetched from its off-site destination (the newest local
// one without a destination) into a private scratch folder under DOSSIER_TRAVAIL, restored into a scratch
// database through the server with the cycle's options, checked against its control file (the record count
// of each table, the page size, the owner); then the newest restore point taken the same way, its chain
// rebuilt into another scratch database and validated; then the scratch databases and folder removed. The
// live database and its service are never touched. The scratch folder is named in the drill's journal before
// it exists, so that the next start removes what a killed drill left.
class TRestoreDrill {
public:
    TRestoreDrill(TCycleSettings settings, ICycleOperations& ops, ICycleObserver& observer,
                  TArchiveRestore::TSay say = {});
    TDrillOutcome Run();

private:
    void Steps();
    void FindArchive();
    // The newest restore point's chain, where the archive is taken from; none when there is no point.
    void FindPoint();
    void MakeScratch();
    // The archive `remote` of the destination fetched into the scratch folder; where it is now.
    QString Fetched(const TRemoteArchive& remote);
    // The folders the server's account is given in the scratch folder, before the first restore.
    void OpenToServer();
    // `request` restored into the scratch database `file` and verified, `verified` told, then the database
    // removed.
    void RestoreInScratch(TRestoreRequest request, const QString& file,
                          const std::function<void(const TRestoreOutcome&)>& verified);
    void Restore();
    void RebuildPoint();
    void Say(const QString& text);
    // The folder `path` made and recorded, in the journal too: only what the drill made is entered when its
    // scratch folder is removed.
    void Made(const QString& path);
    // The scratch folder removed: the journal names only what earlier drills left.
    void ForgetScratch(const QString& folder);

    TCycleSettings FSettings;
    ICycleOperations& FOps;
    ICycleObserver& FObserver;
    TArchiveRestore::TSay FSay;
    TDrillOutcome FOutcome;
    QString FScratch; // with its trailing separator
    std::vector<quillon::platform::FileIdentity> FMade;
    std::optional<TDossierOffsite> FOffsite;
    TRemoteArchive FRemote; // the archive drilled, as the destination (or the local folder) has it
    QString FArchive;       // where it is read from
    std::vector<TKnownArchive> FPointChain; // the full point first
};

// Removes the scratch folders a killed drill left, as its journal names them, and the journal. Only folders
// named as a drill names them are removed, and in them only the folders the drill recorded as made are
// entered. Returns what was said.
QStringList RemoveDrillLeftovers(const QString& journal);

// A drill on a worker thread of its own, shown like an attempt; ReturnValue 0 or 1.
class TRestoreDrillThread : public TObservedThread {
public:
    TRestoreDrillThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                        TCycleSettings Settings, TProgressBar* Progress, TLabel* StepLbl,
                        bool CreateSuspended);

    QString GetErrorLibelle(qint32 ret) const override;
    const TDrillOutcome& Outcome() const { return FOutcome; }
    const QString& Dossier() const { return FSettings.Dossier; }

protected:
    TLiveOptions LiveOptions() const override;
    void Work(ICycleOperations& ops) override;
    void WorkFailed(const std::exception& e) override;
    TResult Finish() override;

private:
    TCycleSettings FSettings;
    TDrillOutcome FOutcome;
};
