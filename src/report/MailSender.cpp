#include "MailSender.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <curl/curl.h>

#include <memory>

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

void Append(SlistPtr& list, const QString& item) {
    curl_slist* grown = curl_slist_append(list.get(), item.toUtf8().constData());
    if (!grown)
        throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

// A header value outside ASCII as an RFC 2047 encoded word.
QString HeaderText(const QString& text) {
    for (QChar c : text)
        if (c.unicode() > 126 || c.unicode() < 32)
            return QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(text.toUtf8().toBase64()) +
                   QStringLiteral("?=");
    return text;
}

// The envelope takes the bare address: "Name <addr>" gives "<addr>", as does "<addr>" or "addr".
QString EnvelopeAddress(const QString& address) {
    QString a = address.trimmed();
    const qsizetype open = a.lastIndexOf(QLatin1Char('<'));
    if (open >= 0 && a.endsWith(QLatin1Char('>')))
        a = a.mid(open + 1, a.size() - open - 2).trimmed();
    return QLatin1Char('<') + a + QLatin1Char('>');
}

// A unique id on the sender's domain, so that mail servers and filters can tell reports apart.
QString MessageId(const QString& from) {
    const QString address = EnvelopeAddress(from);
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    QString domain = at >= 0 ? address.mid(at + 1, address.size() - at - 2) : QString();
    if (domain.isEmpty())
        domain = QSysInfo::machineHostName();
    return QStringLiteral("<%1@%2>").arg(QUuid::createUuid().toString(QUuid::WithoutBraces), domain);
}

} // namespace

bool SendReport(const TMailSettings& mail, const TNightReport& report, QString& error) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlPtr curl(curl_easy_init());
    if (!curl) {
        error = QStringLiteral("impossible d'initialiser le client SMTP");
        return false;
    }
    CURL* c = curl.get();
    const QByteArray url = mail.URL.trimmed().toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // The send holds up the window and the next dossier: a server that does not answer is given up.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    // An account never goes in clear unless TLS=NON said so: a server, or whoever stands between, that
    // offers no STARTTLS gets no login. Without an account the switch is still taken when offered.
    const bool tlsRequired = mail.STARTTLS || (mail.HasAccount() && mail.TLS);
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(tlsRequired ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    const QByteArray ca = QFile::encodeName(mail.CERTIFICAT);
    if (!ca.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    const QByteArray user = mail.USER.toUtf8(), password = mail.PASSWORD.toUtf8();
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }

    const QByteArray from = EnvelopeAddress(mail.FROM).toUtf8();
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    SlistPtr recipients;
    for (const QString& to : mail.TO)
        Append(recipients, EnvelopeAddress(to));
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());

    SlistPtr headers;
    Append(headers, QStringLiteral("Date: ") + QDateTime::currentDateTime().toString(Qt::RFC2822Date));
    Append(headers, QStringLiteral("From: ") + mail.FROM.trimmed());
    Append(headers, QStringLiteral("To: ") + mail.TO.join(QStringLiteral(", ")));
    Append(headers, QStringLiteral("Subject: ") + HeaderText(report.Subject));
    Append(headers, QStringLiteral("Message-ID: ") + MessageId(mail.FROM));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    MimePtr mime(curl_mime_init(c));
    curl_mimepart* text = curl_mime_addpart(mime.get());
    const QByteArray body = report.Body.toUtf8();
    curl_mime_data(text, body.constData(), size_t(body.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    for (const QString& path : report.Attachments) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue; // the report still goes, it names the failure
        const QByteArray bytes = f.readAll();
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_data(part, bytes.constData(), size_t(bytes.size()));
        curl_mime_filename(part, QFileInfo(path).fileName().toUtf8().constData());
        curl_mime_type(part, "text/plain");
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK)
        return true;
    error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    if (!mail.PASSWORD.isEmpty())
        error.replace(mail.PASSWORD, QStringLiteral("****"));
    return false;
}
