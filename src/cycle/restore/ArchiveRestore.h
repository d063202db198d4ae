#pragma once

#include "BackupControl.h"
#include "CycleJournal.h"
#include "CycleOperations.h"
#include "CycleSettings.h"
#include "DataBaseSteps.h"
#include "DossierOffsite.h"
#include "JournalKeeper.h"
#include "RestoreChoice.h"

#include <functional>

// What a restore from an archive is asked to do.
struct TRestoreRequest {
    TCycleSettings Settings; // the dossier's, as its cycle would have them
    QString Archive;
    // A restore point's chain instead of a night's backup: the full point's archive, then the change point's
    // taken against it, if any; Archive is the last of them.
    QStringList Points;
    // Instead of a named archive, back to this minute: the newest restore point taken by then, or the night's
    // archive when it is nearer, fetched from the destination when it is not here (ChooseRestore).
    QDateTime Moment;
    // Empty: the restored database replaces the dossier's live one. Otherwise a file that must not exist,
    // and nothing of the dossier is touched.
    QString Target;
    // The name the replaced database is kept under, as the operator was told; empty: chosen at the swap.
    QString KeptDataBase;
    // Where the backup is extracted; empty: the work folder beside the database.
    QString WorkFolder;
    // An archive whose control file names another database is restored too.
    bool AcceptOtherSource = false;
    // Whose journal it keeps: RESTORE's own, or the drill's.
    TWorkKind Kind = TWorkKind::Restore;
};

struct TRestoreOutcome {
    bool Ok = false;
    QString DataBase;     // where the restored database is
    QString KeptDataBase; // the database it replaced, kept under another name; empty when there was none
    // Against the archive's control file; rebuilt from a restore point, by the server's full validation.
    bool Verified = false;
    // The server did not bring a database back online: nothing was deleted, `Error` says where each is.
    bool Offline = false;
    // The original could not be put back at its path: it is still under KeptDataBase, nothing was deleted,
    // `Error` says where each database is.
    bool OriginalAside = false;
    // The database in place belongs to another account than the login: nothing was touched.
    bool OwnerRefused = false;
    QString Owner;                         // of the restored database, as the server names it
    QString Error;                         // why it failed, in French
    std::optional<TBackupControl> Control; // the archive's control file, once read
};

// Brings a dossier back from one of its archives: the archive tested, the backup extracted into the work
// folder, restored into a fresh file with the cycle's options, checked against what the backup was,
// configured as the cycle does; then either left at the target, or swapped in for the live database under
// the cycle's journal, the live one kept beside it, its service stopped for the swap and started again.
class TArchiveRestore {
public:
    using TSay = std::function<void(const QString&)>;

    // `say` receives the lines for a person (they are logged too).
    TArchiveRestore(TRestoreRequest request, ICycleOperations& ops, ICycleObserver& observer, TSay say = {});

    TRestoreOutcome Run();

private:
    void Steps();
    // The archives that bring the database back to the moment asked for, and those fetched that are not here.
    void Choose();
    void Fetch();
    void PrepareBackup();
    void PreparePoints();
    // The archive tested and listed: what it holds; refused when it cannot vouch for itself.
    TArchiveItems Tested(const QString& archive);
    // The extracted control file of `archive`, read, said as `told` words it, and checked to be the
    // dossier's.
    TBackupControl ReadControl(const QString& archive,
                               const std::function<QString(const TBackupControl&)>& told);
    // The change point taken against the full point extracted beside it, as their page copies say.
    void CheckChain();
    void RestoreAndVerify();
    TRestoreResult RestoreBackup();
    TRestoreResult RebuildFromPoints();
    void SwapIn();
    void LeftOffline();
    void PutBack();
    void KeepRestored();
    void LeaveToRepair();
    void RestartService();
    void RemoveWorkFiles();
    [[noreturn]] void Fail(const QString& why);
    void Say(const QString& text);

    TRestoreRequest FRequest;
    ICycleOperations& FOps;
    ICycleObserver& FObserver;
    TSay FSay;
    TRestoreOutcome FOutcome;

    QString FD; // the dossier's database
    QString FWorkFolder;
    QString FGbkFile;    // the backup, or the full point's page copy
    QString FChangeFile; // the change point's page copy; empty without one
    QString FControlFile;
    QString FRestored; // the fresh file: the target, or the NEW file beside D
    TJournalKeeper FJournal;
    bool FJournalKept = false; // for the repair that brings the database online once the server answers
    bool FWorkFilesOurs = false;
    std::optional<TBackupControl> FControl;
    std::optional<TDossierOffsite> FOffsite; // where a chosen archive is fetched from
    std::vector<TKnownArchive> FChosen;
    bool FReady = false; // the restored file is verified and configured
    bool FStoppedService = false;
    bool FShutDown = false;
    bool FMovedAside = false;
    bool FSwapped = false;
};

// What names the database server's account for a dossier: its database, else the folder it keeps it in.
QString ServerReference(const QString& database);

// Why an archive of another database is not restored for a dossier, and how to ask for it all the same.
QString OtherSourceRefusal(const QString& archive, const QString& source, const QString& database);
