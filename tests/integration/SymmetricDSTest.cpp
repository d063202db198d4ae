#include "SymmetricDS.h"
#include "Exception.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using quillon::platform::ServiceQueryResult;

namespace {

// A query result as the platform gives it: row 0 the names, column 0 the row numbers.
TServiceQuery Returning(const std::vector<std::vector<std::string>>& rows, std::string* wql = nullptr) {
    return [=](const std::string&, const std::string&, const std::string&, const std::string&,
               const std::string& q) {
        if (wql)
            *wql = q;
        ServiceQueryResult r;
        r.Table.push_back({"", "Name", "PathName", "StartMode", "State", "Status"});
        for (const auto& row : rows)
            r.Table.push_back(row);
        r.Instances = int(rows.size());
        r.Count = r.Instances;
        return r;
    };
}

std::vector<std::string> Service(const std::string& n, const QString& conf) {
    return {"x",    n,         "\"/opt/" + n + "/bin/sym_service\" init \"" + conf.toStdString() + "\"",
            "Auto", "Running", "OK"};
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

    std::string wql;
    LoadSYMDSInfos(Returning({Service("sym-a", dir.file("a/conf/sym_service.conf")),
                              Service("sym-b", dir.file("b/conf/sym_service.conf"))},
                             &wql));
    EXPECT_EQ(wql, "SELECT Name, PathName, StartMode, State, Status FROM Win32_Service WHERE "
                   "Description='Database Synchronization' AND StartMode<>'Disabled' ");
    ASSERT_EQ(SYMDSInfos.size(), 2);
    const TSYMDSInfos& a = SYMDSInfos[0];
    EXPECT_EQ(a.ServiceName, "sym-a");
    EXPECT_EQ(a.ConfigFile, dir.file("a/conf/sym_service.conf"));
    EXPECT_EQ(a.ConfigDir, dir.file("a/conf"));
    EXPECT_EQ(a.Directory, dir.file("a"));
    EXPECT_EQ(a.StartMode, "Auto");
    EXPECT_EQ(a.http, 31415); // the first matching line wins
    EXPECT_EQ(a.https, 0);
    EXPECT_EQ(a.jmxagent, 31418); // entry 4 is never reached without entry 3
    const TSYMDSInfos& b = SYMDSInfos[1];
    EXPECT_EQ(b.https, 8443);
    EXPECT_EQ(b.jmxhttp, 0); // "jmx.http.port " is another name
    EXPECT_EQ(b.jmxagent, 0);
}

TEST(SymmetricDS, MissingFileRaisesAndKeepsEarlierEntries) {
    TempDir dir;
    QDir(dir.path()).mkpath("a/conf");
    dir.write("a/conf/symmetric-server.properties", "http.port=1\n");
    dir.write("a/conf/sym_service.conf", "");
    EXPECT_THROW(LoadSYMDSInfos(Returning({Service("sym-a", dir.file("a/conf/sym_service.conf")),
                                           Service("sym-b", dir.file("b/conf/sym_service.conf")),
                                           Service("sym-c", dir.file("c/conf/sym_service.conf"))})),
                 EInOutError);
    ASSERT_EQ(SYMDSInfos.size(), 3);
    EXPECT_EQ(SYMDSInfos[0].http, 1);
    EXPECT_EQ(SYMDSInfos[1].ServiceName, "sym-b"); // partly filled
    EXPECT_EQ(SYMDSInfos[2].ServiceName, "");      // cleared
}

TEST(SymmetricDS, WithoutMarkerOrServices) {
    // No marker: the text from the seventh character serves as the configuration file, whose folder
    // then holds no configuration.
    EXPECT_THROW(
        LoadSYMDSInfos(Returning({{"x", "svc", "/opt/x/conf/sym_service.conf", "Auto", "Running", "OK"}})),
        EInOutError);
    ASSERT_EQ(SYMDSInfos.size(), 1);
    EXPECT_EQ(SYMDSInfos[0].ConfigFile, "/conf/sym_service.conf");

    LoadSYMDSInfos(Returning({}));
    EXPECT_TRUE(SYMDSInfos.isEmpty());
    LoadSYMDSInfos([](auto&&...) { return ServiceQueryResult{}; }); // the query failed: -1
    EXPECT_TRUE(SYMDSInfos.isEmpty());
}
