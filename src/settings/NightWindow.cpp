/*
 * Tests a moment against a daily window and, from that, judges restore points: none is due or late
 * inside the window, and lateness counts from its close at the earliest.
 */
#include "NightWindow.h"

#include "RegionalFormats.h"

#include <cmath>

bool TNightWindow::Contains(const QDateTime& now) const {
    const double t = TimeOfDay(now);
    if (Debut < Fin)
        return t > Debut && t < Fin;
    if (Fin < Debut)
        return !(t > Fin && t < Debut);
    return true;
}

QDateTime TNightWindow::LastClose(const QDateTime& now) const {
    // A FIN that rounds to a full day wraps to 0, since QTime has no 24:00.
    const QTime fin = QTime(0, 0).addMSecs(int(std::lround(Fin * 86400000.0)) % 86400000);
    const QDateTime today(now.date(), fin);
    return today <= now ? today : today.addDays(-1);
}

bool PointDue(int minutes, const std::optional<QDateTime>& last, const TNightWindow& window,
              const QDateTime& now) {
    constexpr qint64 Early = 120;
    if (minutes <= 0 || window.Contains(now))
        return false;
    // Every 15 minutes, a point is due from 780 seconds on.
    return !last || last->secsTo(now) >= qint64(minutes) * 60 - Early;
}

bool PointLate(int minutes, const std::optional<QDateTime>& last, const TNightWindow& window,
               const QDateTime& now) {
    if (minutes <= 0 || window.Contains(now))
        return false;
    QDateTime from = window.LastClose(now);
    if (last && *last > from)
        from = *last;
    return from.secsTo(now) > qint64(2) * minutes * 60;
}
