#pragma once

#include "Clock.h"

#include <QElapsedTimer>

// Time goes by as usual, from `start` on.
class TRunningClock : public Clock {
public:
    explicit TRunningClock(QDateTime start) : FStart(std::move(start)) { FElapsed.start(); }

protected:
    QDateTime currentDateTimeImpl() const override { return FStart.addMSecs(FElapsed.elapsed()); }

private:
    QDateTime FStart;
    QElapsedTimer FElapsed;
};
