#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>

// When the night report is sent.
enum class TEnvoi { Erreur, Toujours };

// The [MAIL] section. Without a URL no report is sent.
struct TMailSettings {
    QString URL; // smtp://host:port or smtps://host:port
    bool STARTTLS = false;
    QString USER;
    QString PASSWORD;
    QString FROM;
    QStringList TO;
    TEnvoi ENVOI = TEnvoi::Erreur;
    QString CERTIFICAT; // a CA certificate file to trust besides the system's
    bool TLS = true;    // false: TLS=NON, the account may go in clear to a server that offers no TLS

    bool Enabled() const { return !URL.trimmed().isEmpty() && !TO.isEmpty(); }
    bool HasAccount() const { return !USER.isEmpty() || !PASSWORD.isEmpty(); }
    // smtps:// speaks TLS from the first byte; any other URL starts in clear.
    bool ImplicitTls() const {
        return URL.trimmed().startsWith(QLatin1String("smtps://"), Qt::CaseInsensitive);
    }
};

struct TReportSettings {
    TMailSettings Mail;
    QString METRICS_FILE; // empty: no metrics file
    int ALERTE_JOURS = 2; // days without success before the status command warns
};

// The keys of [MAIL]; TO (a list) and ENVOI (a choice) are read with them.
inline const TSettingKeys<TMailSettings> MailSettingKeys = {
    {.Name = "URL", .Text = &TMailSettings::URL},
    {.Name = "STARTTLS", .Flag = &TMailSettings::STARTTLS},
    {.Name = "USER", .Text = &TMailSettings::USER},
    {.Name = "PASSWORD", .Text = &TMailSettings::PASSWORD, .Secret = true},
    {.Name = "FROM", .Text = &TMailSettings::FROM},
    {.Name = "CERTIFICAT", .Text = &TMailSettings::CERTIFICAT},
};

// The report's keys of [GENERAL].
inline const TSettingKeys<TReportSettings> ReportSettingKeys = {
    {.Name = "METRICS_FILE", .Text = &TReportSettings::METRICS_FILE},
    {.Name = "ALERTE_JOURS",
     .Integer = &TReportSettings::ALERTE_JOURS,
     .Lo = 1,
     .Bounds = TOutOfBounds::Fallback},
};
