#pragma once

#include "ServiceQuery.h"

#include <QString>
#include <QVector>

#include <functional>

// One SymmetricDS server installed as a service.
struct TSYMDSInfos {
    QString ServiceName;
    QString PathName;
    QString ConfigDir;
    QString ConfigFile;
    QString StartMode;
    QString State;
    QString Status;
    QString Directory;
    QString Version;
    qint32 http = 0;
    qint32 https = 0;
    qint32 jmxhttp = 0;
    qint32 jmxagent = 0;
};

// The SymmetricDS services of the machine, as the last LoadSYMDSInfos left them.
extern QVector<TSYMDSInfos> SYMDSInfos;

using TServiceQuery = std::function<quillon::platform::ServiceQueryResult(
    const std::string& Computer, const std::string& NameSpace, const std::string& User,
    const std::string& Password, const std::string& Wql)>;

// Rebuilds SYMDSInfos. A configuration file that cannot be read raises EInOutError; the entries filled
// so far stay.
void LoadSYMDSInfos(const TServiceQuery& query = quillon::platform::QueryServices);

namespace SymmetricDS {
inline const char* const Query = "SELECT Name, PathName, StartMode, State, Status FROM Win32_Service WHERE "
                                 "Description='Database Synchronization' AND StartMode<>'Disabled' ";

// A text file read whole: its byte-order mark selects the encoding, else the system code page.
QStringList ReadTextLines(const QString& path);
// The value of the first line whose name (before the first "=") matches without regard to case, as it
// stands; `found` tells whether there was one.
QString ValueOf(const QStringList& lines, const QString& name, bool* found = nullptr);
} // namespace SymmetricDS
