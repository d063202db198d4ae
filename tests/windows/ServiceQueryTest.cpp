#include "ServiceQuery.h"
#include "ServiceControl.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

using namespace quillon::platform;

namespace {

using Table = std::vector<std::vector<std::string>>;

const std::string Service = "QuillonTest_wmi", DisabledService = "QuillonTest_wmi_off";

ServiceQueryResult Query(const std::string& wql, const std::string& nameSpace = "root\\CIMV2") {
    ComApartment com;
    return QueryServices(".", nameSpace, "", "", wql);
}

// Wine's Win32_Service has no PathName, Status or Description (they read empty, and a WHERE on
// Description fails), so the discovery's own query cannot run here: these tests ask for the columns
// both have, with the same kind of filter. What the discovery makes of PathName is tested on Linux.
std::string Select(const std::string& name) {
    return "SELECT Name, StartMode, State FROM Win32_Service WHERE Name='" + name +
           "' AND StartMode<>'Disabled' ";
}

void Create(const std::string& name, const char* startMode) {
    wintest::Run("sc delete " + name);
    const std::string binary = wintest::Quoted(wintest::ProgramFolder() + "quillon_test_service.exe");
    const auto r = wintest::Run("sc create " + name + " binPath= " + wintest::Quoted(binary + " steps") +
                                " start= " + startMode);
    ASSERT_TRUE(r.started && r.exitCode == 0) << r.out;
}

class ServiceQuery : public testing::Test {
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

TEST_F(ServiceQuery, RowsFollowTheSelectedColumnsAndTheServiceState) {
    auto r = Query(Select(Service));
    EXPECT_EQ(r.Count, 1);
    EXPECT_EQ(r.Instances, 1);
    EXPECT_EQ(r.Table, (Table{{"", "Name", "StartMode", "State"}, {"1", Service, "Manual", "Stopped"}}));

    ASSERT_TRUE(StartServiceAndWait("localhost", Service));
    r = Query(Select(Service));
    ASSERT_EQ(r.Table.size(), 2u);
    EXPECT_EQ(r.Table[1][3], "Running");
}

TEST_F(ServiceQuery, ADisabledServiceIsFilteredOut) {
    auto r = Query(Select(DisabledService));
    EXPECT_EQ(r.Count, 0);
    EXPECT_EQ(r.Instances, 0);
    EXPECT_EQ(r.Table, (Table{{"", "Name", "StartMode", "State"}}));

    r = Query("SELECT Name, StartMode FROM Win32_Service WHERE Name='" + DisabledService + "'");
    EXPECT_EQ(r.Table, (Table{{"", "Name", "StartMode"}, {"1", DisabledService, "Disabled"}}));
}

// Windows also fails a query on an unknown class, where Wine answers it with no rows; that case is left out.
TEST(ServiceQueryFailure, AQueryThatCannotRunCountsMinusOneWithAnEmptyTable) {
    const struct {
        const char* what;
        std::string nameSpace, wql;
    } cases[] = {
        {"unknown namespace", "root\\Nowhere", "SELECT Name FROM Win32_Service"},
        {"not a query", "root\\CIMV2", "SELEKT Name"},
        {"unknown property in the filter", "root\\CIMV2", "SELECT Name FROM Win32_Service WHERE Nowhere='x'"},
    };
    for (const auto& c : cases) {
        const auto r = Query(c.wql, c.nameSpace);
        EXPECT_EQ(r.Count, -1) << c.what;
        EXPECT_TRUE(r.Table.empty()) << c.what;
        EXPECT_FALSE(r.Error.empty()) << c.what;
    }
}
