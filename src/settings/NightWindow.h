#pragma once

#include <QDateTime>

#include <optional>

// The daily window of the nights, DEBUT to FIN as fractions of a day; FIN before DEBUT runs past midnight,
// and the same time for both leaves the window open all day.
struct TNightWindow {
    double Debut = 0;
    double Fin = 0;

    bool Contains(const QDateTime& now) const;
    // When it last closed at or before `now`: today's FIN, or yesterday's.
    QDateTime LastClose(const QDateTime& now) const;
};

// Restore points every `minutes` minutes (0: none), the newest taken at `last`: whether one is due now.
// Never inside the window, and not before `minutes` have passed since the last one, give or take the two
// minutes by which the timer that runs them may come early.
bool PointDue(int minutes, const std::optional<QDateTime>& last, const TNightWindow& window,
              const QDateTime& now);
// Whether the newest restore point that counts (`last`: the newest that reached the off-site destination,
// or the newest taken without one) is older than twice `minutes`, the window not counted: out of it, the
// time runs from whichever came later, that point or the window's close.
bool PointLate(int minutes, const std::optional<QDateTime>& last, const TNightWindow& window,
               const QDateTime& now);
