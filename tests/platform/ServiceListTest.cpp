#include "ServiceList.h"
#include "FakeSystemctl.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillon::platform;

// Every service unit, templates left out: its description, its command line with the paths quoted as a
// Windows service shows them, its start mode from the unit file state and its state from the active one.
TEST(ServiceList, UnitsAsServices) {
    FakeSystemctl fake;
    const QString sync = "Database Synchronization";
    fake.AddUnit("sym-b", "active",
                 {{"description", sync},
                  {"exec", "{ path=/opt/s b/bin/sym ; argv[]=/opt/s\\ b/bin/sym -Xmx1g init \"/opt/s b/conf/"
                           "sym_service.conf\" ; ignore_errors=no ; start_time=[n/a] }"}});
    fake.AddUnit("sym-a", "inactive", {{"description", "database synchronization"}, {"enabled", "static"}});
    fake.AddUnit("sym-off", "inactive", {{"description", sync}, {"enabled", "disabled"}});
    fake.AddUnit("tpl@", "inactive", {{"description", sync}});

    std::vector<ServiceEntry> services;
    std::string error;
    ASSERT_TRUE(ListServices(services, error)) << error;
    auto find = [&](const std::string& name) {
        const auto at = std::find_if(services.begin(), services.end(),
                                     [&](const ServiceEntry& s) { return s.name == name; });
        return at == services.end() ? nullptr : &*at;
    };
    EXPECT_EQ(services.size(), 3u);
    EXPECT_EQ(find("tpl@"), nullptr);
    const ServiceEntry* b = find("sym-b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->description, "Database Synchronization");
    EXPECT_EQ(b->commandLine, "\"/opt/s b/bin/sym\" -Xmx1g init \"/opt/s b/conf/sym_service.conf\"");
    EXPECT_EQ(b->startMode, ServiceStartMode::Auto);
    EXPECT_EQ(b->state, ServiceState::Running);
    EXPECT_EQ(b->status, "OK");
    const ServiceEntry* a = find("sym-a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->commandLine, "");
    EXPECT_EQ(a->startMode, ServiceStartMode::Manual);
    EXPECT_EQ(a->state, ServiceState::Stopped);
    ASSERT_NE(find("sym-off"), nullptr);
    EXPECT_EQ(find("sym-off")->startMode, ServiceStartMode::Disabled);
}

// One service asked for by name reads as in the whole listing; a name the machine does not know, a template
// or an instance gives nothing.
TEST(ServiceList, NamedServicesAlone) {
    FakeSystemctl fake;
    fake.AddUnit(
        "sym-b", "active",
        {{"description", "Database Synchronization"},
         {"exec", "{ path=/opt/sym/bin/sym ; argv[]=/opt/sym/bin/sym init /opt/sym/conf/sym_service.conf "
                  "; ignore_errors=no ; start_time=[n/a] }"}});
    fake.AddUnit("other", "active");
    fake.AddUnit("tpl@", "inactive");

    std::vector<ServiceEntry> listed, described;
    std::string error;
    ASSERT_TRUE(ListServices(listed, error)) << error;
    ASSERT_TRUE(DescribeServices({"sym-b"}, described, error)) << error;
    ASSERT_EQ(described.size(), 1u);
    const auto b =
        std::find_if(listed.begin(), listed.end(), [](const ServiceEntry& s) { return s.name == "sym-b"; });
    ASSERT_NE(b, listed.end());
    EXPECT_EQ(described[0].name, b->name);
    EXPECT_EQ(described[0].description, b->description);
    EXPECT_EQ(described[0].commandLine, b->commandLine);
    EXPECT_EQ(described[0].startMode, b->startMode);
    EXPECT_EQ(described[0].state, b->state);
    for (const char* name : {"nowhere", "tpl@", "tpl@x", ""}) {
        ASSERT_TRUE(DescribeServices({name}, described, error)) << name << ": " << error;
        EXPECT_TRUE(described.empty()) << name;
    }
    const size_t before = fake.Calls().size();
    ASSERT_TRUE(DescribeServices({"sym-b", "other"}, described, error)) << error;
    EXPECT_EQ(described.size(), 2u);
    EXPECT_EQ(fake.Calls().size(), before + 1); // one question for them all
}
