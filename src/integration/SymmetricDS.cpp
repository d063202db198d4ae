/*
 * Turns a list of services into a description of the SymmetricDS servers among them, built from
 * their command lines and two configuration files. LoadSYMDSInfos gets the services from the
 * callable it is given, cuts the configuration path out of the command line, derives the folders
 * from that path, then reads the ports through ReadTextLines and ValueOf. FindPropertiesFile runs
 * the same load and searches the engines folder of the server with the wanted name. Nothing is
 * kept between calls: the services are asked and the files read again.
 */
#include "SymmetricDS.h"

#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace {

// Text that is empty, not wholly a decimal number or out of range gives 0, so a missing port and a
// malformed one look alike: "8080" gives 8080, "8080x" gives 0.
qint32 ToInt(const QString& text) {
    bool ok = false;
    const qint32 v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// The path without its last element and trailing separator; a root keeps its separator.
QString ExtractFileDir(const QString& path) {
    // "/opt/conf/a.conf" gives "/opt/conf", "/a.conf" gives "/", and "a.conf", which has no
    // separator, gives an empty string.
    const qsizetype at = path.lastIndexOf(QLatin1Char('/'));
    if (at < 0)
        return QString();
    return at == 0 ? QStringLiteral("/") : path.left(at);
}

// Cuts every character up to and including the space (code 32) from both ends; those inside the
// text stay. A text made of nothing else comes out empty.
QString TrimBlanksAndControls(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b] <= QLatin1Char(' '))
        ++b;
    while (e > b && s[e - 1] <= QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

QString StartModeText(quillon::platform::ServiceStartMode mode) {
    using quillon::platform::ServiceStartMode;
    switch (mode) {
    case ServiceStartMode::Boot:
        return QStringLiteral("Boot");
    case ServiceStartMode::System:
        return QStringLiteral("System");
    case ServiceStartMode::Auto:
        return QStringLiteral("Auto");
    case ServiceStartMode::Disabled:
        return QStringLiteral("Disabled");
    // Shares the final return, so a value outside the enumerators also reads "Manual".
    case ServiceStartMode::Manual:
        break;
    }
    return QStringLiteral("Manual");
}

// As Win32_Service names them.
QString StateText(quillon::platform::ServiceState state) {
    using quillon::platform::ServiceState;
    switch (state) {
    case ServiceState::Stopped:
        return QStringLiteral("Stopped");
    case ServiceState::StartPending:
        return QStringLiteral("Start Pending");
    case ServiceState::StopPending:
        return QStringLiteral("Stop Pending");
    case ServiceState::Running:
        return QStringLiteral("Running");
    case ServiceState::ContinuePending:
        return QStringLiteral("Continue Pending");
    case ServiceState::PausePending:
        return QStringLiteral("Pause Pending");
    case ServiceState::Paused:
        return QStringLiteral("Paused");
    case ServiceState::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

} // namespace

namespace SymmetricDS {

QStringList ReadTextLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Impossible de lire le fichier %1 : %2").arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    QString text;
    // Without a byte-order mark the bytes are taken in the local 8-bit encoding, so UTF-8 saved
    // without a mark is read right only where that is the local encoding.
    if (const auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder dec(*bom);
        text = dec(bytes); // the decoder drops the byte-order mark
    } else {
        text = QString::fromLocal8Bit(bytes);
    }
    // The pairs go first: replacing the lone "\r" before them would turn each "\r\n" into two line
    // ends and add empty lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line end does not open another line: "a\n\nb\n" gives "a", "" and "b", and an empty
    // file gives no line at all.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString ValueOf(const QStringList& lines, const QString& name, bool* found) {
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the first "=" separates, so "a=b=c" has the name "a" and the value "b=c". Nothing
        // is trimmed: a blank before the "=" belongs to the name and prevents the match.
        if (eq >= 0 && QString::compare(line.left(eq), name, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = true;
            return line.mid(eq + 1);
        }
    }
    if (found)
        *found = false;
    return QString();
}

} // namespace SymmetricDS

QVector<TSYMDSInfos> LoadSYMDSInfos(const TServiceListing& list) {
    using namespace SymmetricDS;
    using quillon::platform::ServiceStartMode;
    using quillon::platform::ServiceState;
    QVector<TSYMDSInfos> servers;
    std::vector<quillon::platform::ServiceEntry> services;
    std::string error;
    if (!list(services, error))
        return servers;
    for (const auto& service : services) {
        // As WMI compares texts: without regard to case.
        if (QString::fromStdString(service.description)
                    .compare(QLatin1String("Database Synchronization"), Qt::CaseInsensitive) != 0 ||
            service.startMode == ServiceStartMode::Disabled)
            continue;
        // The entry joins the result before its files are read, yet an unreadable file raises out
        // of the whole function, so the caller gets no partial list.
        TSYMDSInfos& info = servers.emplace_back();
        info.ServiceName = QString::fromStdString(service.name);
        info.PathName = QString::fromStdString(service.commandLine);
        info.StartMode = StartModeText(service.startMode);
        info.State = StateText(service.state);
        info.Status = QString::fromStdString(service.status);

        // From the closing quote of the marker on; without a marker, from the seventh character.
        const qsizetype marker = info.PathName.indexOf(QStringLiteral("\" init \""));
        info.ConfigFile = TrimBlanksAndControls(info.PathName.mid(marker + 7)).remove(QLatin1Char('"'));
        info.ConfigFile = QDir::fromNativeSeparators(info.ConfigFile);
        // For "/opt/sds/conf/sym_service.conf" ConfigDir is "/opt/sds/conf" and Directory, one
        // level up, "/opt/sds".
        info.ConfigDir = ExtractFileDir(info.ConfigFile);
        QString dir = info.ConfigDir;
        if (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
        // Made absolute and cleaned before the last element is cut, so that a relative path or one
        // with ".." still yields the real parent.
        info.Directory = ExtractFileDir(QDir::cleanPath(QDir::current().absoluteFilePath(dir)));

        const QStringList properties =
            ReadTextLines(info.ConfigDir + QStringLiteral("/symmetric-server.properties"));
        info.http = ToInt(ValueOf(properties, QStringLiteral("http.port")));
        info.https = ToInt(ValueOf(properties, QStringLiteral("https.port")));
        info.jmxhttp = ToInt(ValueOf(properties, QStringLiteral("jmx.http.port")));

        const QStringList wrapper = ReadTextLines(info.ConfigDir + QStringLiteral("/sym_service.conf"));
        // The entries are numbered from 1 and the first missing number ends the search: with 1, 2
        // and 4 present, 4 is not looked at. Should several hold the port, the last one read wins.
        for (int n = 1;; ++n) {
            bool found = false;
            const QString value =
                ValueOf(wrapper, QStringLiteral("wrapper.java.additional.%1").arg(n), &found);
            if (!found)
                break;
            // The option's text is 36 characters long, so the port starts at index 36; five
            // characters are enough for the highest port, 65535.
            if (value.contains(QLatin1String("-Dcom.sun.management.jmxremote.port=")))
                info.jmxagent = ToInt(value.mid(36, 5));
        }
    }
    return servers;
}

QString FindPropertiesFile(const QString& service, const TServiceListing& list) {
    QString answer;
    // No early exit: a later server of the same name, or a later file in its folder, replaces the
    // answer. The folder is read unsorted, so with several files the choice follows the order in
    // which the system lists them.
    for (const TSYMDSInfos& info : LoadSYMDSInfos(list)) {
        if (info.ServiceName != service)
            continue;
        QString f = info.Directory;
        while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
            f.chop(1);
        const QDir engines(f + QStringLiteral("/engines"));
        for (const QString& name : engines.entryList({QStringLiteral("*.properties")},
                                                     QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort))
            answer = f + QStringLiteral("/engines/") + name;
    }
    return answer;
}

QString FindPropertiesFile(const QString& service) {
    if (service.isEmpty())
        return {};
    // The lambda holds its own converted copy of the name and plays the part of the listing, so
    // the selection and file reading are those of the general overload.
    return FindPropertiesFile(service, [name = service.toStdString()](auto& services, std::string& error) {
        return quillon::platform::DescribeServices({name}, services, error);
    });
}
