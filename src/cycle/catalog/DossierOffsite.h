#pragma once

#include "ArchiveCatalog.h"
#include "CycleSettings.h"
#include "OffsiteCopy.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// A dossier's off-site side, built from its settings in one place: its ledger, its copy, and which archives
// are its own here and at the destination. The night sends, ARCHIVES lists, the drill fetches through it.
class TDossierOffsite {
public:
    using TLineSink = std::function<void(const QString&)>;

    // Rules by age dated as of `now`; `log` hears rclone's words and the ledger's troubles.
    TDossierOffsite(const TCycleSettings& settings, const QDateTime& now, TLineSink log);

    const TArchivePlace& Place() const { return FPlace; }
    TArchiveLedger& Ledger() { return FLedger; }

    // Sends the dossier's archives the destination lacks and prunes it. `stored`, the archive this attempt
    // stored, must be among the dossier's: not finding it is no copy.
    TOffsiteResult Send(const QString& stored, const std::atomic<bool>* cancel);
    // The same for the dossier's restore points: those the destination lacks are sent, and the points kept
    // there are those of the last [EXTERNE] GARDER_POINTS_JOURS days with the full points they need.
    TOffsiteResult SendPoints(const QString& stored, const std::atomic<bool>* cancel);
    // The destination's archives, oldest first, each told whether it is the dossier's and what keeps it;
    // false, with the reason, when it cannot be read.
    bool List(std::vector<TRemoteArchive>& there, QString& reason);
    // The same for the restore points there.
    bool ListPoints(std::vector<TRemoteArchive>& there, QString& reason);
    // The newest of the dossier's archives at the destination; none, with the reason, when there is none or
    // the destination cannot be read.
    std::optional<TRemoteArchive> Newest(QString& reason);
    // The archive fetched to `to`, whole and the one the program stored: its size is the destination's and,
    // once the ledger has its SHA-256, its bytes are those the program stored; false with the reason, a
    // sentence naming the archive, otherwise.
    bool Fetch(const TRemoteArchive& archive, const QString& to, QString& reason);

private:
    // The dossier's own, of the backup folder, as Local expects them, or `stored` when it is not among them.
    TOffsiteResult Sent(TOffsiteArchives archives, const QStringList& local, const QString& stored,
                        const std::atomic<bool>* cancel);

    const TCycleSettings& FSettings;
    TLineSink FLog;
    TArchivePlace FPlace;
    TArchiveLedger FLedger;
    TOffsiteCopy FCopy;
    TOffsiteArchives FArchives;
    TOffsiteArchives FPoints;
    QDateTime FNow;
};
