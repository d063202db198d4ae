#pragma once

#include "Clock.h"

// A clock that stands still until moved; for tests.
class MockClock : public Clock {
public:
    explicit MockClock(QDateTime now) : FNow(std::move(now)) {}
    void setNow(const QDateTime& now) { FNow = now; }

protected:
    QDateTime currentDateTimeImpl() const override { return FNow; }

private:
    QDateTime FNow;
};
