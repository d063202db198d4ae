#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A free TCP port on 127.0.0.1.
quint16 FreePort();

// The real SMTP server (aiosmtpd) on 127.0.0.1 with STARTTLS required and one account; its certificate
// is made for the test. Every message it accepted can be read back, parsed by Python's e-mail package.
// A `Plain` server offers no STARTTLS and takes the account in clear, keeping all it received (Wire).
class TestSmtpServer {
public:
    enum class Tls { StartTls, Plain };
    TestSmtpServer(const QString& user, const QString& password, Tls tls = Tls::StartTls);
    ~TestSmtpServer();
    TestSmtpServer(const TestSmtpServer&) = delete;
    TestSmtpServer& operator=(const TestSmtpServer&) = delete;

    // Empty when the server runs, else why it does not.
    QString Error() const { return FError; }
    QString Url() const;
    QString Certificate() const { return FDir.filePath("cert.pem"); }
    // The messages received so far, oldest first: mail_from, rcpt_tos, login, subject, to, body,
    // attachments [{filename, content}], raw.
    QList<QJsonObject> Messages() const;
    // Every byte a Plain server received from its clients.
    QByteArray Wire() const;

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    quint16 FPort = 0;
    QString FError;
};

// The real Prometheus node exporter on 127.0.0.1 with only its textfile collector, reading `folder`.
class TestNodeExporter {
public:
    explicit TestNodeExporter(const QString& folder);
    ~TestNodeExporter();
    TestNodeExporter(const TestNodeExporter&) = delete;
    TestNodeExporter& operator=(const TestNodeExporter&) = delete;

    QString Error() const { return FError; }
    // What it serves at /metrics, or empty on failure.
    QString Metrics() const;

private:
    QProcess FProcess;
    quint16 FPort = 0;
    QString FError;
};
