/*
 * Checks starting, stopping and querying services against the real service manager of the local
 * machine. The suite registers one service per behaviour before its first test and deletes them
 * after the last. The tests share these registrations, and each one drives the services whose mode
 * it needs through start or stop requests, comparing both the returned flag and the state queried
 * afterwards.
 */
#include "ServiceControl.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

using namespace quillon::platform;

namespace {

// The test services, registered in the service manager with `sc create`; each name is also the way
// the service program behaves (TestService.cpp).
class ServiceControl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* mode : {"steps", "nostop", "hang", "mute"}) {
            // Clears a registration left by an interrupted run, which would make the create fail.
            // The result is ignored because usually there is nothing to delete.
            wintest::Run("sc delete " + Name(mode));
            const std::string binary = wintest::Quoted(wintest::ProgramFolder() + "quillon_test_service.exe");
            // The inner quotes protect the program's path and the outer ones keep path and mode
            // together as a single binPath value. The space after each "=" is part of sc's syntax.
            const auto r =
                wintest::Run("sc create " + Name(mode) + " binPath= " + wintest::Quoted(binary + " " + mode) +
                             " start= demand");
            ASSERT_TRUE(r.started && r.exitCode == 0) << r.out;
        }
    }
    static void TearDownTestSuite() {
        for (const char* mode : {"steps", "nostop", "hang", "mute"})
            wintest::Run("sc delete " + Name(mode));
    }
    static std::string Name(const std::string& mode) { return "QuillonTest_" + mode; }
};

constexpr ServiceState Stopped = ServiceState::Stopped, Running = ServiceState::Running;

} // namespace

TEST_F(ServiceControl, StartsAndStopsThroughPendingStates) {
    const std::string name = Name("steps");
    EXPECT_EQ(QueryServiceState("localhost", name), Stopped);

    EXPECT_TRUE(StartServiceAndWait("localhost", name));
    EXPECT_EQ(QueryServiceState("localhost", name), Running);
    // False here means that the request was refused, not that the service is down: the next query
    // still finds it running.
    EXPECT_FALSE(StartServiceAndWait("localhost", name)) << "a running service refuses the start request";
    EXPECT_EQ(QueryServiceState("localhost", name), Running);

    EXPECT_TRUE(StopServiceAndWait("localhost", name));
    EXPECT_EQ(QueryServiceState("localhost", name), Stopped);
    // Stopping is judged by the final state, so a second stop succeeds although the request itself
    // is refused. Starting differs, as the repeated start above returns false.
    EXPECT_TRUE(StopServiceAndWait("localhost", name))
        << "the refused stop still reports the service stopped";
}

TEST_F(ServiceControl, AnUnknownServiceGivesTheNeutralResults) {
    // Unknown keeps a service that does not exist apart from one that is merely stopped.
    EXPECT_EQ(QueryServiceState("localhost", "QuillonTest_nowhere"), ServiceState::Unknown);
    EXPECT_FALSE(StartServiceAndWait("localhost", "QuillonTest_nowhere"));
    EXPECT_FALSE(StopServiceAndWait("localhost", "QuillonTest_nowhere"));
}

TEST_F(ServiceControl, AServiceThatRefusesToStopKeepsRunning) {
    const std::string name = Name("nostop");
    ASSERT_TRUE(StartServiceAndWait("localhost", name));
    EXPECT_FALSE(StopServiceAndWait("localhost", name));
    EXPECT_EQ(QueryServiceState("localhost", name), Running);
}

// The manager gives up on a service that does not answer (30 s on Windows, 10 s under Wine), and the
// routines report what it says then.
TEST_F(ServiceControl, AServiceThatDoesNotAnswerIsNotReportedDone) {
    const std::string hang = Name("hang");
    ASSERT_TRUE(StartServiceAndWait("localhost", hang));
    EXPECT_FALSE(StopServiceAndWait("localhost", hang));
    // The failed stop must leave the state at Running, not at a pending one.
    EXPECT_EQ(QueryServiceState("localhost", hang), Running);

    const std::string mute = Name("mute");
    EXPECT_FALSE(StartServiceAndWait("localhost", mute));
    // A service that never reports in ends as Stopped, so the failed start leaves nothing half
    // started.
    EXPECT_EQ(QueryServiceState("localhost", mute), Stopped);
}
