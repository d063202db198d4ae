/*
 * Runs helper processes on loopback ports for the tests: a Python SMTP server whose received
 * messages are read back from files, and a Prometheus node exporter whose metrics are fetched over
 * HTTP. Each constructor takes a free port, starts its process and waits until it is ready or has
 * exited. A failed start is left as text in FError instead of being thrown, so that has to be
 * checked before use.
 */
#include "ReportServers.h"

#include "WaitUntil.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

quint16 FreePort() {
    // Port 0 lets the system choose. The probe closes when the function returns, which frees the
    // port for the process started next.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TestSmtpServer::TestSmtpServer(const QString& user, const QString& password, Tls tls) {
    QDir(FDir.path()).mkpath("messages");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // With -nodes the key has no passphrase, so nothing prompts for one. The certificate names the
    // same IP address as Url(), for clients that check the host.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                              FDir.filePath("key.pem"), "-out", FDir.filePath("cert.pem")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        FError = "openssl: " + QString::fromLocal8Bit(openssl.readAll());
        return;
    }
    FPort = FreePort();
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    // The system's Python, which has the Debian aiosmtpd package.
    FProcess.start("/usr/bin/python3",
                   {QStringLiteral(QUILLON_TEST_SUPPORT_DIR "/smtp_server.py"), QString::number(FPort),
                    FDir.filePath("messages"), FDir.filePath("cert.pem"), FDir.filePath("key.pem"), user,
                    password, tls == Tls::Plain ? "plain" : ""});
    QByteArray output;
    const bool ready = WaitUntil(
        [&] {
            // readAll removes what it returns from the process's buffer, so the pieces are
            // gathered: READY may arrive as "REA" and "DY". The gathered text also becomes the
            // error message.
            output += FProcess.readAll();
            return output.contains("READY") || FProcess.state() == QProcess::NotRunning;
        },
        30000);
    if (!ready || !output.contains("READY"))
        FError = "smtp_server.py: " + QString::fromLocal8Bit(output);
}

TestSmtpServer::~TestSmtpServer() {
    // This body runs before the members are destroyed, so the process is killed before its folder
    // goes.
    FProcess.kill();
    FProcess.waitForFinished();
}

QString TestSmtpServer::Url() const {
    return QStringLiteral("smtp://127.0.0.1:%1").arg(FPort);
}

QList<QJsonObject> TestSmtpServer::Messages() const {
    const QDir dir(FDir.filePath("messages"));
    QStringList names = dir.entryList({"*.json"}, QDir::Files);
    // Sorts by the number before the first dot; as text, "10.json" would come before "9.json".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.section('.', 0, 0).toInt() < b.section('.', 0, 0).toInt();
    });
    QList<QJsonObject> messages;
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            messages << QJsonDocument::fromJson(f.readAll()).object();
    }
    return messages;
}

QByteArray TestSmtpServer::Wire() const {
    QFile f(QDir(FDir.filePath("messages")).filePath("wire.bin"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TestNodeExporter::TestNodeExporter(const QString& folder) {
    FPort = FreePort();
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    FProcess.start("/usr/bin/prometheus-node-exporter",
                   {"--collector.disable-defaults", "--collector.textfile",
                    "--collector.textfile.directory=" + folder,
                    QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(FPort)});
    if (!FProcess.waitForStarted(10000)) {
        FError = "prometheus-node-exporter: " + FProcess.errorString();
        return;
    }
    // Empty metrics mean no answer yet. The state is checked again afterwards because the wait
    // also succeeds when the process has exited.
    if (!WaitUntil([&] { return !Metrics().isEmpty() || FProcess.state() == QProcess::NotRunning; }, 30000) ||
        FProcess.state() == QProcess::NotRunning)
        FError = "prometheus-node-exporter: " + QString::fromLocal8Bit(FProcess.readAll());
}

TestNodeExporter::~TestNodeExporter() {
    FProcess.kill();
    FProcess.waitForFinished();
}

QString TestNodeExporter::Metrics() const {
    QNetworkAccessManager manager;
    // The reply is a child of the local manager and is deleted with it on return.
    QNetworkReply* reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(FPort))));
    WaitUntil([&] { return reply->isFinished(); }, 10000);
    const QString text =
        reply->error() == QNetworkReply::NoError ? QString::fromUtf8(reply->readAll()) : QString();
    return text;
}
