/*
 * Works out which archives can bring a dossier back to a given minute. KnownPoints and KnownNights
 * each list what the backup folder holds and pass it to Merged, which joins the destination's
 * archives by file name. ChooseRestore takes both lists, picks the newest candidate of each, and
 * hands a retained point to PointChain, which adds the full point it depends on. Nothing is kept
 * between calls, and a choice that cannot be made comes back as a refusal text.
 */
#include "RestoreChoice.h"

#include "ArchiveRotation.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The destination's archives of the dossier beside those here, one entry per name, newest first.
std::vector<TKnownArchive> Merged(std::vector<TKnownArchive> known,
                                  const std::vector<TRemoteArchive>& there) {
    for (const TRemoteArchive& r : there) {
        const std::optional<TArchiveName> name = TArchiveName::Parse(r.Name);
        // The parsed name is what the later sort and choice work on, so an entry whose name does
        // not parse cannot be listed.
        if (!r.Counted() || !name)
            continue;
        const auto same = std::find_if(known.begin(), known.end(),
                                       [&r](const TKnownArchive& k) { return k.FileName == r.Name; });
        // An archive in both places keeps its local size, path and KeptHere and only gains Remote.
        // One found only at the destination has an empty Local and the destination's size.
        if (same != known.end())
            same->Remote = r;
        else
            known.push_back({*name, r.Name, r.Size, {}, r, KeptNot});
    }
    std::stable_sort(known.begin(), known.end(), [](const TKnownArchive& a, const TKnownArchive& b) {
        return a.Name.Time > b.Name.Time;
    });
    return known;
}

// The newest of `archives` taken before `end`; none when there is none.
const TKnownArchive* NewestBefore(const std::vector<TKnownArchive>& archives, const QDateTime& end) {
    // The list's order does not matter here. At equal times the first one met stays, and the
    // pointer returned is into `archives`, so that vector must outlive it unchanged.
    const TKnownArchive* newest = nullptr;
    for (const TKnownArchive& a : archives)
        if (a.Name.Time < end && (!newest || a.Name.Time > newest->Name.Time))
            newest = &a;
    return newest;
}

} // namespace

std::vector<TKnownArchive> KnownPoints(const TCycleSettings& settings, TArchiveLedger& ledger,
                                       const std::vector<TRemoteArchive>& there, const QDateTime& now) {
    const QString dir = BackupDirectory(settings.BACKUP_DIR, settings.DataBase);
    std::vector<TKnownArchive> known;
    for (const TPlannedArchive& p :
         PlanPointPruning(dir, settings.GARDER_POINTS_JOURS,
                          CountedPoints(dir, settings.DataBase, ledger, settings.BackupDirShared), now)) {
        const QFileInfo fi(QDir(dir).filePath(p.File.FileName));
        known.push_back({*TArchiveName::Parse(fi.fileName()),
                         fi.fileName(),
                         fi.size(),
                         fi.absoluteFilePath(),
                         {},
                         p.Kept});
    }
    return Merged(std::move(known), there);
}

std::vector<TKnownArchive> KnownNights(const TCycleSettings& settings, TArchiveLedger& ledger,
                                       const std::vector<TRemoteArchive>& there) {
    std::vector<TKnownArchive> known;
    // No pruning plan is worked out for nights: KeptNot here says nothing about whether the
    // archive will be deleted.
    for (const TArchiveEntry& a :
         ListArchives(BackupDirectory(settings.BACKUP_DIR, settings.DataBase), settings.DataBase, ledger))
        if (TakenAsDossiers(a.Owner)) {
            const QFileInfo fi(a.Path);
            known.push_back(
                {*TArchiveName::Parse(fi.fileName()), fi.fileName(), a.Size, a.Path, {}, KeptNot});
        }
    return Merged(std::move(known), there);
}

TRestoreChoice PointChain(const std::vector<TKnownArchive>& points, const TKnownArchive& point) {
    if (point.Name.Kind != TArchiveKind::PointChange)
        return {{point}, {}};
    // The full point is found by the exact time the change point names, not by nearness: with full
    // points of 01:00 and 13:00, a change point of 14:05 whose Base is 01:00 takes the one of
    // 01:00.
    const auto base = std::find_if(points.begin(), points.end(), [&point](const TKnownArchive& p) {
        return p.Name.Kind == TArchiveKind::PointFull && p.Name.Time == point.Name.Base;
    });
    if (base == points.end())
        return {{},
                QStringLiteral(
                    "Le point de restauration %1 a été pris sur le point complet %2, qui n'est ni dans "
                    "le répertoire des archives ni à la destination : il ne peut pas être "
                    "reconstruit.")
                    .arg(point.FileName, TArchiveName{TArchiveKind::PointFull, point.Name.Base, {}}.Text())};
    return {{*base, point}, {}};
}

TRestoreChoice ChooseRestore(const std::vector<TKnownArchive>& nights,
                             const std::vector<TKnownArchive>& points, const QDateTime& moment) {
    // The minute asked for counts whole: a point taken at 14:05:30 is the one of 14:05.
    const QDateTime end = moment.addSecs(60);
    // For 14:05 the end is 14:06 and excluded: 14:05:59 still counts, 14:06:00 does not.
    const TKnownArchive* point = NewestBefore(points, end);
    const TKnownArchive* night = NewestBefore(nights, end);
    // The night's backup was taken after that point: it is the nearer state of the database.
    if (night && (!point || night->Name.Time > point->Name.Time))
        return {{*night}, {}};
    // Reached without a point only when there is no night either, since a night alone has already
    // been returned.
    if (!point)
        return {
            {},
            QStringLiteral("Aucun point de restauration ni archive de la nuit du dossier au plus tard le %1.")
                .arg(moment.toString(QStringLiteral("dd/MM/yyyy HH:mm")))};
    // When its full point is missing this is a refusal, even if an older night exists.
    return PointChain(points, *point);
}
