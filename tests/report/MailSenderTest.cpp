#include "MailSender.h"
#include "ReportServers.h"
#include "TempDir.h"

#include <QJsonArray>

#include <functional>

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString Password = QString::fromUtf8("s3cr€t-pass");

class MailSender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Error().isEmpty()) << server.Error().toStdString(); }

    TMailSettings Settings() const {
        TMailSettings m;
        m.URL = server.Url();
        m.STARTTLS = true;
        m.USER = "quillon";
        m.PASSWORD = Password;
        m.FROM = "quillon@srv1.example";
        m.TO = QStringList{"dba@example.org", "ops@example.org"};
        m.CERTIFICAT = server.Certificate();
        return m;
    }

    TestSmtpServer server{"quillon", Password};
    TempDir dir;
};

} // namespace

// Over STARTTLS with the account, to every recipient: the UTF-8 subject and text as written, each log
// attached under its own name.
TEST_F(MailSender, DeliversTextAndAttachments) {
    const QString log = dir.write("20261217_031500.log", "2026-12-17 03:15:00 - Backup de la base\r\n");
    TNightReport report{QString::fromUtf8("Quillon srv1 : 1 erreur(s) sur 2 dossier(s)"),
                        QString::fromUtf8("B : 6 Erreur lors du backup. | durée 00:05\r\n"),
                        {log}};
    QString error;
    ASSERT_TRUE(SendReport(Settings(), report, error)) << error.toStdString();

    const QList<QJsonObject> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1);
    const QJsonObject m = messages[0];
    EXPECT_EQ(m["login"].toString(), "quillon");
    EXPECT_EQ(m["mail_from"].toString(), "quillon@srv1.example");
    EXPECT_EQ(m["rcpt_tos"].toArray().size(), 2);
    EXPECT_EQ(m["subject"].toString(), report.Subject);
    EXPECT_EQ(m["body"].toString().replace("\r\n", "\n"), report.Body.replace("\r\n", "\n"));
    const QJsonArray attachments = m["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0].toObject()["filename"].toString(), "20261217_031500.log");
    EXPECT_TRUE(attachments[0].toObject()["content"].toString().contains("Backup de la base"));
    EXPECT_FALSE(m["raw"].toString().contains(Password));
    // A unique id on the sender's domain.
    const QRegularExpression id("\nMessage-ID: <[0-9a-f-]{36}@srv1\\.example>\r?\n");
    EXPECT_TRUE(id.match(m["raw"].toString()).hasMatch()) << m["raw"].toString().toStdString();
    ASSERT_TRUE(SendReport(Settings(), report, error)) << error.toStdString();
    EXPECT_NE(id.match(server.Messages().value(1)["raw"].toString()).captured(),
              id.match(m["raw"].toString()).captured());
}

// Every refusal is reported, none with the password in it, and nothing is delivered.
TEST_F(MailSender, FailuresAreReportedWithoutThePassword) {
    struct {
        const char* name;
        std::function<void(TMailSettings&)> change;
    } cases[] = {
        {"wrong password", [](TMailSettings& m) { m.PASSWORD = Password + "x"; }},
        {"untrusted certificate", [](TMailSettings& m) { m.CERTIFICAT.clear(); }},
        {"server down",
         [](TMailSettings& m) { m.URL = QStringLiteral("smtp://127.0.0.1:%1").arg(FreePort()); }},
    };
    for (const auto& c : cases) {
        TMailSettings m = Settings();
        c.change(m);
        QString error;
        EXPECT_FALSE(SendReport(m, {"s", "b", {}}, error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_FALSE(error.contains(Password)) << c.name;
    }
    EXPECT_TRUE(server.Messages().isEmpty());
}

// STARTTLS=0 still switches to TLS when the server offers it: this server takes the account only over
// TLS, so the mail goes only if the switch was made.
TEST_F(MailSender, SwitchesToTlsWhenOfferedEvenIfNotRequired) {
    TMailSettings m = Settings();
    m.STARTTLS = false;
    QString error;
    ASSERT_TRUE(SendReport(m, {"s", "b", {}}, error)) << error.toStdString();
    const QList<QJsonObject> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0]["login"].toString(), "quillon");
}

// A server that offers no STARTTLS (or someone in the way who strips it) never receives the account:
// nothing of it crosses the wire and the report is not sent, unless TLS=NON was written on purpose.
TEST(MailSenderInClear, AccountNeverSentWithoutTls) {
    TestSmtpServer plain("quillon", Password, TestSmtpServer::Tls::Plain);
    ASSERT_TRUE(plain.Error().isEmpty()) << plain.Error().toStdString();
    TMailSettings m;
    m.URL = plain.Url();
    m.USER = "quillon";
    m.PASSWORD = Password;
    m.FROM = "quillon@srv1.example";
    m.TO = QStringList{"dba@example.org"};
    QString error;
    EXPECT_FALSE(SendReport(m, {"s", "b", {}}, error));
    EXPECT_FALSE(error.contains(Password));
    const QByteArray wire = plain.Wire();
    EXPECT_TRUE(wire.startsWith("EHLO")) << wire.toStdString();
    EXPECT_FALSE(wire.toUpper().contains("AUTH")) << wire.toStdString();
    EXPECT_TRUE(plain.Messages().isEmpty());

    m.TLS = false;
    ASSERT_TRUE(SendReport(m, {"s", "b", {}}, error)) << error.toStdString();
    EXPECT_TRUE(plain.Wire().toUpper().contains("AUTH"));
    ASSERT_EQ(plain.Messages().size(), 1);
    EXPECT_EQ(plain.Messages()[0]["login"].toString(), "quillon");
}

// Addresses written with a name: the envelope takes the bare address, the headers keep the whole form.
TEST_F(MailSender, NamedAddressesGiveBareEnvelopeAddresses) {
    TMailSettings m = Settings();
    m.FROM = "Quillon srv1 <quillon@srv1.example>";
    m.TO = QStringList{"DBA <dba@example.org>", "<ops@example.org>", "noc@example.org"};
    QString error;
    ASSERT_TRUE(SendReport(m, {"s", "b", {}}, error)) << error.toStdString();
    const QList<QJsonObject> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1);
    const QJsonObject mail = messages[0];
    EXPECT_EQ(mail["mail_from"].toString(), "quillon@srv1.example");
    EXPECT_EQ(mail["rcpt_tos"].toArray(),
              (QJsonArray{"dba@example.org", "ops@example.org", "noc@example.org"}));
    const QString raw = mail["raw"].toString();
    EXPECT_TRUE(raw.contains("From: Quillon srv1 <quillon@srv1.example>\r\n")) << raw.toStdString();
    EXPECT_TRUE(raw.contains("To: DBA <dba@example.org>, <ops@example.org>, noc@example.org\r\n"))
        << raw.toStdString();
}
