/*
 * Checks querying, starting and stopping of services against fake units, so no real service is
 * touched. Each test makes its own FakeSystemctl first, since that puts the fake on PATH, then
 * adds units and calls the functions. Results are judged by return value, by the state left in the
 * unit and by the arguments logged.
 */
#include "ServiceControl.h"
#include "FakeSystemctl.h"

#include <gtest/gtest.h>

using namespace quillon::platform;

TEST(ServiceControl, StatesOfUnits) {
    FakeSystemctl fake;
    const std::pair<const char*, ServiceState> cases[] = {
        {"inactive", ServiceState::Stopped},        {"failed", ServiceState::Stopped},
        {"activating", ServiceState::StartPending}, {"deactivating", ServiceState::StopPending},
        {"active", ServiceState::Running},          {"reloading", ServiceState::Running}};
    for (const auto& [state, code] : cases) {
        // One unit per state, so "failed" becomes u-failed and must read as Stopped.
        fake.AddUnit(QString("u-") + state, state);
        EXPECT_EQ(QueryServiceState("localhost", std::string("u-") + state), code) << state;
    }
    EXPECT_EQ(QueryServiceState("localhost", "nowhere"), ServiceState::Unknown);
}

TEST(ServiceControl, StopAndStart) {
    FakeSystemctl fake;
    fake.AddUnit("tavo", "active");
    EXPECT_TRUE(StopServiceAndWait("localhost", "tavo"));
    EXPECT_EQ(fake.State("tavo"), "inactive");
    EXPECT_TRUE(StartServiceAndWait("localhost", "tavo"));
    EXPECT_EQ(fake.State("tavo"), "active");

    // An unknown unit: 0 and false at once, with no waiting.
    EXPECT_FALSE(StartServiceAndWait("localhost", "nowhere"));
    EXPECT_FALSE(StopServiceAndWait("localhost", "nowhere"));

    // A refused request is not waited for.
    fake.AddUnit("refusing", "inactive", {{"start_exit", "1"}});
    EXPECT_FALSE(StartServiceAndWait("localhost", "refusing"));

    const QList<QStringList> calls = fake.Calls();
    // Guards the indexing below. The order shows that the stop is sent first and one state reading
    // ends its wait before the start goes out.
    ASSERT_GE(calls.size(), 4);
    EXPECT_EQ(calls[0], (QStringList{"stop", "--", "tavo"}));
    EXPECT_EQ(calls[1], (QStringList{"show", "--property=LoadState,ActiveState", "--", "tavo"}));
    EXPECT_EQ(calls[2], (QStringList{"start", "--", "tavo"}));
}

TEST(ServiceControl, UnitThatStaysPendingGivesFalse) {
    FakeSystemctl fake;
    // The start is accepted but leaves the unit activating, so the wait has to end without
    // reaching Running.
    fake.AddUnit("slow", "inactive", {{"start_result", "activating"}});
    EXPECT_FALSE(StartServiceAndWait("localhost", "slow"));
    EXPECT_EQ(QueryServiceState("localhost", "slow"), ServiceState::StartPending);
}

// The name is data: it reaches systemctl as one argument, whatever it holds.
TEST(ServiceControl, NameWithBlanksAndShellCharactersIsOneArgument) {
    FakeSystemctl fake;
    const QString name = "tavo $(touch pwned); `id` & 'x'";
    fake.AddUnit(name, "active");
    EXPECT_EQ(QueryServiceState("localhost", name.toStdString()), ServiceState::Running);
    EXPECT_TRUE(StopServiceAndWait("localhost", name.toStdString()));
    EXPECT_EQ(fake.Calls().last(), (QStringList{"show", "--property=LoadState,ActiveState", "--", name}));
    // A shell expanding the name would have run touch and left this file in the working directory.
    EXPECT_FALSE(QFile::exists("pwned"));
}
