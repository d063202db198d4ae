#pragma once

#include <QDateTime>

#include <memory>

// The program's one source of "now". Tests put a clock of their own in place to reach the branches that
// depend on the date.
class Clock {
public:
    virtual ~Clock() = default;

    static QDateTime currentDateTime();
    static QDate currentDate() { return currentDateTime().date(); }

    // Puts `clock` in place for the whole program; an empty pointer brings the system clock back.
    // Not thread-safe: set it before any worker runs.
    static void setInstance(std::unique_ptr<Clock> clock);

protected:
    virtual QDateTime currentDateTimeImpl() const;
};
