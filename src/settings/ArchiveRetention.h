#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

// Retention by age: the newest archive of each of the last JOURS days, SEMAINES ISO weeks and MOIS months,
// counted back from today. None set: the newest archives are kept by count.
struct TRetention {
    qint32 JOURS = 0;
    qint32 SEMAINES = 0;
    qint32 MOIS = 0;

    bool ByAge() const { return JOURS > 0 || SEMAINES > 0 || MOIS > 0; }
    bool operator==(const TRetention&) const = default;
};

// Why an archive stays; several rules may keep the same one.
enum TKeptBy : unsigned {
    KeptNot = 0,
    KeptByCount = 1, // among the newest `count`, when no rule by age is set
    KeptByDay = 2,
    KeptByWeek = 4,
    KeptByMonth = 8,
    KeptAsNewest = 16,   // the newest is never deleted, even when dated after today
    KeptAfterToday = 32, // dated after today by a clock that ran ahead: real archives all the same
    KeptAsPoint = 64,    // a restore point of the last GARDER_POINTS_JOURS days
    KeptAsBase = 128,    // the full point a kept change point is taken against
};

// For archives dated `oldestFirst` (the order decides the count and ties), what keeps each, as of `now`.
std::vector<unsigned> RetainArchives(const QDateTime& now, const std::vector<QDateTime>& oldestFirst,
                                     qint32 count, const TRetention& rules);

// One restore point: when it was taken, and for a change point the time of the full point it needs.
struct TPointTime {
    QDateTime Time;
    QDateTime Base; // invalid for a full point
};
// What keeps each restore point, dated `oldestFirst`, as of `now`: those of the last `days` days, the newest
// one, and the full point every kept change point needs (without it a change point restores nothing).
std::vector<unsigned> RetainPoints(const QDateTime& now, const std::vector<TPointTime>& oldestFirst,
                                   qint32 days);

// "jour", "semaine, mois", "nombre", "la plus récente", or that the next pruning deletes it.
QString KeptByText(unsigned kept);
