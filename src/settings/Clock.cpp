/*
 * The current time comes from one replaceable clock, built on first use.
 */
#include "Clock.h"

namespace {

std::unique_ptr<Clock>& Instance() {
    static std::unique_ptr<Clock> instance = std::make_unique<Clock>();
    return instance;
}

} // namespace

QDateTime Clock::currentDateTime() {
    return Instance()->currentDateTimeImpl();
}

void Clock::setInstance(std::unique_ptr<Clock> clock) {
    // The holder is never left null, so currentDateTime() can dereference it unchecked.
    Instance() = clock ? std::move(clock) : std::make_unique<Clock>();
}

QDateTime Clock::currentDateTimeImpl() const {
    return QDateTime::currentDateTime();
}
