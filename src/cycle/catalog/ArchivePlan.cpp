/*
 * Gives the listings of a dossier's archives and restore points, each with what the pruning would
 * do to it; nothing here calls a deletion. Local archives are listed first, then joined by file
 * name with a pruning plan worked out afresh from the same settings and ledger. Destination
 * listings go through a TDossierOffsite made for the one call, which brings its own ledger and
 * clock. An unreadable destination is reported in Read and Reason rather than raised.
 */
#include "ArchivePlan.h"

#include "DossierOffsite.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <map>

std::vector<TArchiveEntry> ListDossierArchives(const TCycleSettings& settings, const QString& lastArchive,
                                               const TArchiveLedger::TSay& say) {
    // The backup folder is derived from the database's path, so a refused database is raised
    // before any folder is worked out or read.
    if (!settings.DataBaseRefused.isEmpty())
        throw EInOutError(settings.DataBaseRefused);
    TArchiveLedger ledger(settings.ArchiveLedger, settings.BACKUP_PASSWORD, say);
    return ListArchives(BackupDirectory(settings.BACKUP_DIR, settings.DataBase), settings.DataBase, ledger,
                        {lastArchive});
}

QString TArchivePlan::Text() const {
    if (Verdict == TVerdict::Outside)
        return QStringLiteral("hors du répertoire");
    if (Verdict == TVerdict::NotCounted)
        return QStringLiteral("non comptée");
    return PruningVerdictText(Kept);
}

std::vector<TArchivePlan> PlanDossierArchives(const TCycleSettings& settings,
                                              const std::vector<TArchiveEntry>& archives,
                                              TArchiveLedger& ledger, const QDateTime& now) {
    const QString backupDir = BackupDirectory(settings.BACKUP_DIR, settings.DataBase);
    // Keyed by bare file name, which is unique within the one folder that PlanPruning reads.
    std::map<QString, unsigned> planned;
    for (const TPlannedArchive& p :
         PlanPruning(backupDir, settings.BACKUP_MAX,
                     CountedInFolder(backupDir, settings.DataBase, ledger, settings.BackupDirShared),
                     settings.Retention, now))
        planned[p.File.FileName] = p.Kept;
    std::vector<TArchivePlan> plan;
    for (const TArchiveEntry& a : archives) {
        const QFileInfo fi(a.Path);
        const auto p = planned.find(fi.fileName());
        using enum TArchivePlan::TVerdict;
        // The folder is tested before the map's answer is used: a last archive kept elsewhere may
        // bear the same name as one in the backup folder and would take its verdict. QDir compares
        // the folders because backupDir ends with a separator and absolutePath() does not.
        if (QDir(fi.absolutePath()) != QDir(backupDir))
            plan.push_back({.Verdict = Outside});
        else if (p == planned.end())
            plan.push_back({.Verdict = NotCounted});
        else
            plan.push_back({.Verdict = Counted, .Kept = p->second});
    }
    return plan;
}

TDestinationListing ListDossierDestination(const TCycleSettings& settings, const QDateTime& now) {
    TDestinationListing listing;
    // What rclone says while listing is only for a log: a listing has none; the ledger's troubles were said
    // with the local archives.
    TDossierOffsite offsite(settings, now, [](const QString&) {});
    listing.Read = offsite.List(listing.Archives, listing.Reason);
    return listing;
}

std::optional<TPointListing> ListDossierPoints(const TCycleSettings& settings, const QDateTime& now) {
    // As for the destination's archives: the ledger's troubles were said with the local archives.
    TDossierOffsite offsite(settings, now, [](const QString&) {});
    TPointListing listing;
    // A first pass with no destination archives: a dossier that takes no points and has none
    // returns before its destination is contacted.
    listing.Points = KnownPoints(settings, offsite.Ledger(), {}, now);
    if (settings.POINTS_MINUTES == 0 && listing.Points.empty())
        return std::nullopt;
    if (!settings.Offsite.Enabled())
        return listing;
    std::vector<TRemoteArchive> there;
    // A failed read does not return early: Points is still worked out, and Read at false tells the
    // caller that the destination could not be listed.
    listing.Read = offsite.ListPoints(there, listing.Reason);
    listing.Points = KnownPoints(settings, offsite.Ledger(), there, now);
    // Walked backwards because the destination is listed oldest first while this listing is newest
    // first.
    std::copy_if(there.rbegin(), there.rend(), std::back_inserter(listing.NotCounted),
                 [](const TRemoteArchive& a) { return !a.Counted(); });
    return listing;
}

QString PruningVerdictText(unsigned kept) {
    return kept == KeptNot ? KeptByText(kept) : QStringLiteral("gardée : ") + KeptByText(kept);
}

QString RetentionRuleText(const TRetention& rules, const QString& countKey, qint32 count) {
    // By count, a key BACKUP_MAX and a count of 3 give "BACKUP_MAX=3". By age, JOURS=7, SEMAINES=0
    // and MOIS=12 end in "7 jour(s), 12 mois": a rule at zero is left out.
    if (!rules.ByAge())
        return QStringLiteral("%1=%2").arg(countKey).arg(count);
    QStringList parts;
    if (rules.JOURS > 0)
        parts << QStringLiteral("%1 jour(s)").arg(rules.JOURS);
    if (rules.SEMAINES > 0)
        parts << QStringLiteral("%1 semaine(s)").arg(rules.SEMAINES);
    if (rules.MOIS > 0)
        parts << QStringLiteral("%1 mois").arg(rules.MOIS);
    return QStringLiteral("la plus récente de chacun des derniers ") + parts.join(QStringLiteral(", "));
}
