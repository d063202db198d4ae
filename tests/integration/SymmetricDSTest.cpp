#include "SymmetricDS.h"
#include "Exception.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using quillon::platform::ServiceEntry;
using quillon::platform::ServiceStartMode;
using quillon::platform::ServiceState;

namespace {

// The machine's services as the platform lists them; `ok` false: the listing failed.
TServiceListing Listing(const std::vector<ServiceEntry>& services, bool ok = true) {
    return [=](std::vector<ServiceEntry>& out, std::string& error) {
        out = services;
        if (!ok)
            error = "systemctl list-unit-files failed";
        return ok;
    };
}

ServiceEntry Service(const std::string& n, const QString& conf,
                     const std::string& description = "Database Synchronization",
                     ServiceStartMode mode = ServiceStartMode::Auto) {
    return {
        n,    description,           "\"/opt/" + n + "/bin/sym_service\" init \"" + conf.toStdString() + "\"",
        mode, ServiceState::Running, "OK"};
}

} // namespace

TEST(SymmetricDS, DiscoversServicesWithTheirPorts) {
    TempDir dir;
    QDir(dir.path()).mkpath("a/conf");
    QDir(dir.path()).mkpath("b/conf");
    dir.write("a/conf/symmetric-server.properties", "# comment\r\nhttp.port=31415\r\nHTTP.PORT=1\r\n");
    dir.write("a/conf/sym_service.conf",
              "wrapper.java.additional.1=-Xmx1g\n"
              "wrapper.java.additional.2=-Dcom.sun.management.jmxremote.port=31418\n"
              "wrapper.java.additional.4=-Dcom.sun.management.jmxremote.port=99999\n");
    // UTF-16 with its byte-order mark, CR line ends, a key with blanks around "=".
    const QString props = "https.port=8443\rjmx.http.port = 31416\r";
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char*>(props.utf16()), props.size() * 2);
    dir.write("b/conf/symmetric-server.properties", utf16);
    dir.write("b/conf/sym_service.conf", "");

    // Only the enabled servers described as SymmetricDS describes itself (letter case aside) count.
    const QVector<TSYMDSInfos> infos =
        LoadSYMDSInfos(Listing({Service("sym-a", dir.file("a/conf/sym_service.conf")),
                                Service("other", dir.file("none/sym_service.conf"), "Something else"),
                                Service("sym-off", dir.file("none/sym_service.conf"),
                                        "Database Synchronization", ServiceStartMode::Disabled),
                                Service("sym-b", dir.file("b/conf/sym_service.conf"),
                                        "database synchronization", ServiceStartMode::Manual)}));
    ASSERT_EQ(infos.size(), 2);
    const TSYMDSInfos& a = infos[0];
    EXPECT_EQ(a.ServiceName, "sym-a");
    EXPECT_EQ(a.ConfigFile, dir.file("a/conf/sym_service.conf"));
    EXPECT_EQ(a.ConfigDir, dir.file("a/conf"));
    EXPECT_EQ(a.Directory, dir.file("a"));
    EXPECT_EQ(a.StartMode, "Auto");
    EXPECT_EQ(a.State, "Running");
    EXPECT_EQ(a.http, 31415); // the first matching line wins
    EXPECT_EQ(a.https, 0);
    EXPECT_EQ(a.jmxagent, 31418); // entry 4 is never reached without entry 3
    const TSYMDSInfos& b = infos[1];
    EXPECT_EQ(b.StartMode, "Manual");
    EXPECT_EQ(b.https, 8443);
    EXPECT_EQ(b.jmxhttp, 0); // "jmx.http.port " is another name
    EXPECT_EQ(b.jmxagent, 0);
}

TEST(SymmetricDS, AFileThatCannotBeReadRaises) {
    TempDir dir;
    QDir(dir.path()).mkpath("a/conf");
    dir.write("a/conf/symmetric-server.properties", "http.port=1\n");
    dir.write("a/conf/sym_service.conf", "");
    EXPECT_THROW(LoadSYMDSInfos(Listing({Service("sym-a", dir.file("a/conf/sym_service.conf")),
                                         Service("sym-b", dir.file("b/conf/sym_service.conf"))})),
                 EInOutError);
    // No marker: the text from the seventh character serves as the configuration file, whose folder
    // then holds no configuration.
    ServiceEntry bare = Service("svc", "");
    bare.commandLine = "/opt/x/conf/sym_service.conf";
    EXPECT_THROW(LoadSYMDSInfos(Listing({bare})), EInOutError);
}

TEST(SymmetricDS, NoServersWhenNoneIsListed) {
    EXPECT_TRUE(LoadSYMDSInfos(Listing({})).isEmpty());
    EXPECT_TRUE(LoadSYMDSInfos(Listing({Service("x", "/nowhere/conf/sym_service.conf")}, false)).isEmpty());
}

// The properties file of a service's engine, by its exact name; none for another name or no service.
TEST(SymmetricDS, PropertiesFileOfAService) {
    TempDir dir;
    QDir(dir.path()).mkpath("a/conf");
    QDir(dir.path()).mkpath("a/engines");
    dir.write("a/conf/symmetric-server.properties", "");
    dir.write("a/conf/sym_service.conf", "");
    dir.write("a/engines/compta.properties", "engine.name=compta\n");
    dir.write("a/engines/README", "");
    const TServiceListing listing = Listing({Service("sym-a", dir.file("a/conf/sym_service.conf"))});
    EXPECT_EQ(FindPropertiesFile("sym-a", listing), dir.file("a/engines/compta.properties"));
    EXPECT_EQ(FindPropertiesFile("SYM-A", listing), "");
    EXPECT_EQ(FindPropertiesFile("", listing), "");
}
