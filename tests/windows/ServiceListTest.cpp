#include "ServiceList.h"
#include "ServiceControl.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillon::platform;

namespace {

const std::string Service = "QuillonTest_wmi", DisabledService = "QuillonTest_wmi_off";

void Create(const std::string& name, const char* startMode) {
    wintest::Run("sc delete " + name);
    const std::string binary = wintest::Quoted(wintest::ProgramFolder() + "quillon_test_service.exe");
    const auto r = wintest::Run("sc create " + name + " binPath= " + wintest::Quoted(binary + " steps") +
                                " start= " + startMode);
    ASSERT_TRUE(r.started && r.exitCode == 0) << r.out;
}

// The listed entry of `name`; a default one with an empty name when it is not listed.
ServiceEntry Listed(const std::string& name) {
    std::vector<ServiceEntry> services;
    std::string error;
    EXPECT_TRUE(ListServices(services, error)) << error;
    const auto at =
        std::find_if(services.begin(), services.end(), [&](const ServiceEntry& s) { return s.name == name; });
    return at == services.end() ? ServiceEntry{} : *at;
}

class ServiceList : public testing::Test {
protected:
    void SetUp() override {
        Create(Service, "demand");
        Create(DisabledService, "disabled");
    }
    void TearDown() override {
        StopServiceAndWait("localhost", Service);
        wintest::Run("sc delete " + Service);
        wintest::Run("sc delete " + DisabledService);
    }
};

} // namespace

// Wine's Win32_Service has no PathName, Status or Description (they read empty): what the discovery makes of
// them is tested on Linux. The name, the start mode and the state are Windows' own.
TEST_F(ServiceList, ServicesWithTheirStartModeAndState) {
    ServiceEntry s = Listed(Service);
    EXPECT_EQ(s.name, Service);
    EXPECT_EQ(s.startMode, ServiceStartMode::Manual);
    EXPECT_EQ(s.state, ServiceState::Stopped);

    ASSERT_TRUE(StartServiceAndWait("localhost", Service));
    EXPECT_EQ(Listed(Service).state, ServiceState::Running);

    s = Listed(DisabledService);
    EXPECT_EQ(s.name, DisabledService);
    EXPECT_EQ(s.startMode, ServiceStartMode::Disabled);
}
