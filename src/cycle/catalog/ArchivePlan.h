#pragma once

#include "ArchiveCatalog.h"
#include "CycleSettings.h"
#include "RestoreChoice.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// The dossier's archives: those of its backup folder and its last archive `lastArchive` wherever it is,
// newest first, each with whose it is. `say` hears of a ledger that cannot be written. Raises EInOutError
// when the dossier's database was refused.
std::vector<TArchiveEntry> ListDossierArchives(const TCycleSettings& settings, const QString& lastArchive,
                                               const TArchiveLedger::TSay& say);

// What the pruning of the dossier's backup folder will do with an archive of its list.
struct TArchivePlan {
    enum class TVerdict {
        Outside,    // not in the backup folder: the pruning never sees it
        NotCounted, // another dossier's, or not named as the cycle names archives
        Counted,
    };
    TVerdict Verdict = TVerdict::NotCounted;
    unsigned Kept = KeptNot; // when counted, what keeps it
    QString Text() const;
};
// The plan of each of `archives` (as ListDossierArchives gives them), in their order, as of `now`.
std::vector<TArchivePlan> PlanDossierArchives(const TCycleSettings& settings,
                                              const std::vector<TArchiveEntry>& archives,
                                              TArchiveLedger& ledger, const QDateTime& now);

// What the dossier's destination holds, oldest first, and what its pruning will do; `Reason` when it cannot
// be read.
struct TDestinationListing {
    bool Read = false;
    QString Reason;
    std::vector<TRemoteArchive> Archives;
};
TDestinationListing ListDossierDestination(const TCycleSettings& settings, const QDateTime& now);

// The dossier's restore points, here and at its destination, newest first, each with what each place's
// pruning does; and the files named like points at the destination that are not the dossier's.
struct TPointListing {
    bool Read = true; // the destination, when there is one; `Reason` when it cannot be read
    QString Reason;
    std::vector<TKnownArchive> Points;
    std::vector<TRemoteArchive> NotCounted;
};
// None for a dossier that takes no restore points and has none in its backup folder.
std::optional<TPointListing> ListDossierPoints(const TCycleSettings& settings, const QDateTime& now);

// What the pruning does with a counted archive: deleted next, or kept and by which rule.
QString PruningVerdictText(unsigned kept);
// The rule a place keeps archives by: "BACKUP_MAX=3", or the rules by age that replace the count.
QString RetentionRuleText(const TRetention& rules, const QString& countKey, qint32 count);
