#pragma once

#include "IniFile.h"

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

    bool Enabled() const { return !URL.trimmed().isEmpty() && !TO.isEmpty(); }
};

struct TReportSettings {
    TMailSettings Mail;
    QString METRICS_FILE; // empty: no metrics file
    int ALERTE_JOURS = 2; // days without success before the status command warns
};

// Reads [MAIL] and the report keys of [GENERAL]; unknown or empty values take their defaults.
TReportSettings LoadReportSettings(const TIniData& ini);
