#include "Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString& GivenPath() {
    static QString path;
    return path;
}

} // namespace

void SetSettingsFilePath(const QString& path) {
    GivenPath() = path;
}

QString SettingsFilePath() {
    return GivenPath().isEmpty() ? DefaultSettingsFilePath() : GivenPath();
}

QString DefaultSettingsFilePath() {
    const QByteArray env = qgetenv("QUILLON_INI");
    if (!env.isEmpty())
        return QFile::decodeName(env);
    const QString exe = QCoreApplication::applicationFilePath();
    const QFileInfo fi(exe);
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return fi.absoluteDir().filePath(base + QStringLiteral(".ini"));
}

TGeneralSettings LoadGeneralSettings(const TIniData& ini, const TFormatSettings& fs) {
    const QString& g = SettingsKeys::GENERAL;
    auto textOr = [&](const QString& key, const QString& def) {
        const QString v = ini.ReadString(g, key);
        return v.isEmpty() ? def : v;
    };

    TGeneralSettings s;
    s.FDEBUT = StrToTime(textOr(QStringLiteral("DEBUT"), QStringLiteral("0")), fs);
    s.FFIN = StrToTime(ini.ReadString(g, QStringLiteral("FIN")), fs);
    s.FBACKUP_MAX = StrToIntDef(ini.ReadString(g, QStringLiteral("BACKUP_MAX")), 3);
    if (s.FBACKUP_MAX <= 1)
        s.FBACKUP_MAX = 1;
    else if (s.FBACKUP_MAX >= 15)
        s.FBACKUP_MAX = 15;
    s.FBACKUP_DIR = textOr(QStringLiteral("BACKUP_DIR"), QStringLiteral("backup"));
    s.FGENERAL_BACKUP_Compression_7Z =
        StrToIntDef(ini.ReadString(g, QStringLiteral("BACKUP_Compression_7Z")), 1);
    s.FGENERAL_BACKUP_WITH_OLD_IB = StrToIntDef(ini.ReadString(g, QStringLiteral("BACKUP_WITH_OLD_IB")), 1);
    s.PlageText = QStringLiteral("Plage des B/R : ") + TimeToStr(s.FDEBUT, fs) + QStringLiteral(" - ") +
                  TimeToStr(s.FFIN, fs);
    return s;
}
