/*
 * Reads the mail, metrics and alert settings from the INI data into one structure, turning text
 * into flags, a list and a number on the way.
 */
#include "ReportSettings.h"

#include "Settings.h"

TReportSettings LoadReportSettings(const TIniData& ini) {
    const QString& m = SettingsKeys::MAIL;
    auto mail = [&](const char* key) { return ini.ReadString(m, QString::fromLatin1(key)); };

    TReportSettings s;
    s.Mail.URL = mail("URL");
    s.Mail.STARTTLS = mail("STARTTLS") == QLatin1String("1");
    s.Mail.USER = mail("USER");
    s.Mail.PASSWORD = mail("PASSWORD");
    s.Mail.FROM = mail("FROM");
    // "a@x; ;b@x" gives two recipients: blank entries are dropped, so a list of separators alone
    // leaves mail disabled.
    for (const QString& to : mail("TO").split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!to.trimmed().isEmpty())
            s.Mail.TO << to.trimmed();
    // Any other text means errors only.
    s.Mail.ENVOI = mail("ENVOI").compare(QLatin1String("TOUJOURS"), Qt::CaseInsensitive) == 0
                       ? TEnvoi::Toujours
                       : TEnvoi::Erreur;
    s.Mail.CERTIFICAT = mail("CERTIFICAT");

    s.METRICS_FILE = ini.ReadString(SettingsKeys::GENERAL, QStringLiteral("METRICS_FILE"));
    bool ok = false;
    const int days = ini.ReadString(SettingsKeys::GENERAL, QStringLiteral("ALERTE_JOURS")).toInt(&ok);
    // Text that is not a number, zero and negative values leave the default of 2 days.
    if (ok && days > 0)
        s.ALERTE_JOURS = days;
    return s;
}
