#pragma once

#include "ServiceList.h"

#include <QString>
#include <QVector>

#include <functional>
#include <string>
#include <vector>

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

using TServiceListing = std::function<bool(std::vector<quillon::platform::ServiceEntry>&, std::string&)>;

// The SymmetricDS servers installed as services: those described as "Database Synchronization" and not
// disabled. A configuration file that cannot be read raises EInOutError; a machine whose services cannot
// be listed has none.
QVector<TSYMDSInfos> LoadSYMDSInfos(const TServiceListing& list = quillon::platform::ListServices);

// The SymmetricDS engine properties file of the service `service` (named with its exact letter case): the
// last *.properties file of the engines folder of each server of that name, in listing order; empty when
// there is none. Raises as LoadSYMDSInfos.
QString FindPropertiesFile(const QString& service, const TServiceListing& list);
// The same, the machine asked of that one service only: every attempt looks its service up.
QString FindPropertiesFile(const QString& service);

namespace SymmetricDS {
// A text file read whole: its byte-order mark selects the encoding, else the system code page.
QStringList ReadTextLines(const QString& path);
// The value of the first line whose name (before the first "=") matches without regard to case, as it
// stands; `found` tells whether there was one.
QString ValueOf(const QStringList& lines, const QString& name, bool* found = nullptr);
} // namespace SymmetricDS
