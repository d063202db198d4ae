/*
 * Feeds a handful of made-up units through a fake systemctl to QueryServices and checks the
 * WMI-style table that comes back. Row 0 holds the column names after an empty cell, and each
 * later row starts with its number.
 */
#include "ServiceQuery.h"
#include "FakeSystemctl.h"

#include <gtest/gtest.h>

using namespace quillon::platform;

TEST(ServiceQuery, UnitsShapedAsServicesAndFiltered) {
    FakeSystemctl fake;
    const QString sync = "Database Synchronization";
    fake.AddUnit("sym-b", "active",
                 {{"description", sync},
                  {"exec", "{ path=/opt/s b/bin/sym ; argv[]=/opt/s\\ b/bin/sym -Xmx1g init \"/opt/s b/conf/"
                           "sym_service.conf\" ; ignore_errors=no ; start_time=[n/a] }"}});
    // Matches although its description is in lower case. "static" reads as Manual, "inactive" as
    // Stopped, and with no exec line PathName stays empty.
    fake.AddUnit("sym-a", "inactive", {{"description", "database synchronization"}, {"enabled", "static"}});
    fake.AddUnit("sym-off", "inactive", {{"description", sync}, {"enabled", "disabled"}});
    fake.AddUnit("other", "active", {{"description", "Something else"}});
    // Has the right description and is not disabled, so it is left out for being a template.
    fake.AddUnit("tpl@", "inactive", {{"description", sync}});

    const ServiceQueryResult r =
        QueryServices(".", "root\\CIMV2", "", "",
                      "SELECT Name, PathName, StartMode, State, Status FROM Win32_Service WHERE "
                      "Description='Database Synchronization' AND StartMode<>'Disabled' ");
    // Stops here on a wrong count, since the rows are indexed below.
    ASSERT_EQ(r.Count, 2) << r.Error;
    ASSERT_EQ(r.Instances, 2);
    using Row = std::vector<std::string>;
    EXPECT_EQ(r.Table[0], (Row{"", "Name", "PathName", "StartMode", "State", "Status"}));
    EXPECT_EQ(r.Table[1], (Row{"1", "sym-a", "", "Manual", "Stopped", "OK"}));
    EXPECT_EQ(r.Table[2],
              (Row{"2", "sym-b", "\"/opt/s b/bin/sym\" -Xmx1g init \"/opt/s b/conf/sym_service.conf\"",
                   "Auto", "Running", "OK"}));

    EXPECT_EQ(
        QueryServices(".", "root\\CIMV2", "", "", "SELECT Name FROM Win32_Service WHERE Name='none'").Count,
        0);
    // A refused query gives -1, which callers can tell from the 0 of a query without matches.
    EXPECT_EQ(QueryServices(".", "root\\CIMV2", "", "", "DELETE everything").Count, -1);
    EXPECT_EQ(QueryServices("otherhost", "root\\CIMV2", "", "", "SELECT Name FROM Win32_Service").Count, -1);
}
