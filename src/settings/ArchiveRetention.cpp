/*
 * Decides which archives and restore points stay at a pruning, and for what reasons. Nothing is
 * deleted here: the result holds a bit mask for each input, at the same index, where 0 means that
 * no rule keeps it. Input must run from oldest to newest, because the last element is taken as the
 * newest and is kept whatever the rules say.
 */
#include "ArchiveRetention.h"

#include <QStringList>

#include <functional>
#include <set>

namespace {

// Marks the newest archive of each of the `periods` periods counted back from now's, where `period` numbers
// a date's period so that consecutive periods differ by one.
void KeepNewestOfEach(const std::vector<QDateTime>& oldestFirst, const QDate& today, qint32 periods,
                      const std::function<qint64(const QDate&)>& period, unsigned rule,
                      std::vector<unsigned>& kept) {
    if (periods <= 0)
        return;
    // The current period counts as the first: with `current` 100 and `periods` 7, numbers 94 to
    // 100 qualify. Walking back from the newest lets the first archive of a period claim it in
    // `seen`, and older ones of that period are skipped.
    const qint64 current = period(today);
    std::set<qint64> seen;
    for (size_t i = oldestFirst.size(); i-- > 0;) {
        if (!oldestFirst[i].isValid())
            continue;
        const qint64 p = period(oldestFirst[i].date());
        if (p > current || p <= current - periods || !seen.insert(p).second)
            continue;
        kept[i] |= rule;
    }
}

} // namespace

std::vector<unsigned> RetainArchives(const QDateTime& now, const std::vector<QDateTime>& oldestFirst,
                                     qint32 count, const TRetention& rules) {
    std::vector<unsigned> kept(oldestFirst.size(), KeptNot);
    if (kept.empty())
        return kept;
    if (!rules.ByAge()) {
        // With 5 archives and a count of 2, indexes 4 and 3 are marked. A negative count is taken
        // as 0 and marks none.
        for (size_t i = oldestFirst.size(); i-- > 0 && oldestFirst.size() - i <= size_t(std::max(count, 0));)
            kept[i] |= KeptByCount;
    } else {
        const QDate today = now.date();
        KeepNewestOfEach(
            oldestFirst, today, rules.JOURS, [](const QDate& d) { return d.toJulianDay(); }, KeptByDay, kept);
        // ISO weeks start on Monday: the Monday's day number over 7 counts them.
        KeepNewestOfEach(
            oldestFirst, today, rules.SEMAINES,
            [](const QDate& d) { return (d.toJulianDay() - (d.dayOfWeek() - 1)) / 7; }, KeptByWeek, kept);
        // Year times 12 plus month stays consecutive over New Year: December of year 1 is 24,
        // January of year 2 is 25.
        KeepNewestOfEach(
            oldestFirst, today, rules.MOIS, [](const QDate& d) { return qint64(d.year()) * 12 + d.month(); },
            KeptByMonth, kept);
        for (size_t i = 0; i < oldestFirst.size(); ++i)
            if (oldestFirst[i].isValid() && oldestFirst[i].date() > today)
                kept[i] |= KeptAfterToday;
    }
    // A fallback: the newest archive gets this reason only when no other rule kept it, so a purge
    // never empties the list.
    if (kept.back() == KeptNot)
        kept.back() = KeptAsNewest;
    return kept;
}

std::vector<unsigned> RetainPoints(const QDateTime& now, const std::vector<TPointTime>& oldestFirst,
                                   qint32 days) {
    std::vector<unsigned> kept(oldestFirst.size(), KeptNot);
    // A point taken exactly `days` days ago is still kept.
    const QDateTime from = now.addDays(-qint64(days));
    for (size_t i = 0; i < oldestFirst.size(); ++i) {
        const QDateTime& t = oldestFirst[i].Time;
        if (t > now)
            kept[i] |= KeptAfterToday;
        else if (t >= from)
            kept[i] |= KeptAsPoint;
    }
    // Must come before the base pass, so that the full point needed by the newest change point is
    // kept too.
    if (!kept.empty())
        kept.back() |= KeptAsNewest;
    for (size_t i = 0; i < oldestFirst.size(); ++i) {
        if (kept[i] == KeptNot || !oldestFirst[i].Base.isValid())
            continue;
        // A base is matched by exact time and only among full points. As these need no base
        // themselves, one pass is enough, in whatever order the marks are set.
        for (size_t b = 0; b < oldestFirst.size(); ++b)
            if (!oldestFirst[b].Base.isValid() && oldestFirst[b].Time == oldestFirst[i].Base)
                kept[b] |= KeptAsBase;
    }
    return kept;
}

// The reasons add up: KeptByWeek and KeptByMonth together, 12, give "semaine, mois".
QString KeptByText(unsigned kept) {
    if (kept == KeptNot)
        return QStringLiteral("supprimée à la prochaine purge");
    QStringList rules;
    if (kept & KeptByCount)
        rules << QStringLiteral("nombre");
    if (kept & KeptByDay)
        rules << QStringLiteral("jour");
    if (kept & KeptByWeek)
        rules << QStringLiteral("semaine");
    if (kept & KeptByMonth)
        rules << QStringLiteral("mois");
    if (kept & KeptAsNewest)
        rules << QStringLiteral("la plus récente");
    if (kept & KeptAfterToday)
        rules << QStringLiteral("datée après aujourd'hui");
    if (kept & KeptAsPoint)
        rules << QStringLiteral("point récent");
    if (kept & KeptAsBase)
        rules << QStringLiteral("base d'un point gardé");
    return rules.join(QStringLiteral(", "));
}
