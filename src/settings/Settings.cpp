#include "Settings.h"

#include "FileSafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

QString DefaultSettingsFilePath() {
    const QByteArray env = qgetenv("QUILLON_INI");
    if (!env.isEmpty())
        return QFile::decodeName(env);
    return SettingsFileForProgram(QCoreApplication::applicationFilePath());
}

QString SettingsFileForProgram(const QString& program) {
    const QFileInfo fi(program);
    // Where the install rules put the settings file: the program in <prefix>/sbin reads
    // <prefix>/etc/quillon/quillon.ini, and /usr's settings are in /etc.
    const QString installed = QStringLiteral("/" QUILLON_INSTALL_SBINDIR);
    const QString folder = fi.absolutePath();
    if (folder.endsWith(installed)) {
        const QString prefix = folder.chopped(installed.size());
        return (prefix == QLatin1String("/usr") ? QString() : prefix) +
               QStringLiteral("/etc/quillon/quillon.ini");
    }
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return fi.absoluteDir().filePath(base + QStringLiteral(".ini"));
}

namespace SettingsKeys {

bool IsProgramSection(const QString& name) {
    return name == GENERAL || name.compare(MAIL, Qt::CaseInsensitive) == 0 ||
           name.compare(EXTERNE, Qt::CaseInsensitive) == 0 ||
           name.compare(EXERCICE, Qt::CaseInsensitive) == 0;
}

} // namespace SettingsKeys

namespace {

// A whole number read as StrToIntDef reads it; false for a text that is not one.
bool ReadInt(const QString& text, qint32& value) {
    bool ok = false;
    const qint32 v = text.trimmed().toInt(&ok, 10);
    if (ok)
        value = v;
    return ok;
}

bool IsSecretKey(const QString& key) {
    return key.contains(QLatin1String("PASSWORD"), Qt::CaseInsensitive);
}

} // namespace

TSettingsReader::TSettingsReader(const TIniData& ini, QString path) : FIni(ini), FPath(std::move(path)) {}

QString TSettingsReader::Secret(const QString& section, const QString& key) {
    const QString text = FIni.ReadString(section, key);
    if (!text.isEmpty())
        FSecrets << QStringLiteral("[%1] %2").arg(section, key);
    return text;
}

QString TSettingsReader::Where(const QString& section) const {
    return QStringLiteral("Fichier de paramètres %1, [%2] ").arg(FPath, section);
}

void TSettingsReader::Warn(const QString& section, const QString& key, const QString& text,
                           const QString& why, const QString& used, const QString& how) {
    FWarnings << Where(section) +
                     QStringLiteral("%1=%2 %3 : %4 est utilisé%5").arg(key, text, why, used, how);
}

void TSettingsReader::ReadFlag(const QString& section, const QString& key, bool& value) {
    const QString text = FIni.ReadString(section, key);
    qint32 v = -1;
    if (text.isEmpty())
        return;
    if (ReadInt(text, v) && (v == 0 || v == 1))
        value = v == 1;
    else
        Warn(section, key, text, QStringLiteral("n'est ni 0 ni 1"),
             value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TSettingsReader::ReadInteger(const QString& section, const QString& key, qint32 lo, qint32 hi,
                                  TOutOfBounds bounds, qint32& value) {
    const QString text = FIni.ReadString(section, key);
    qint32 v = 0;
    if (text.isEmpty())
        return;
    if (!ReadInt(text, v)) {
        Warn(section, key, text, QStringLiteral("n'est pas un nombre entier"), QString::number(value));
        return;
    }
    if (v >= lo && v <= hi) {
        value = v;
        return;
    }
    const QString why = hi == INT_MAX   ? QStringLiteral("est inférieur à %1").arg(lo)
                        : lo == INT_MIN ? QStringLiteral("est supérieur à %1").arg(hi)
                                        : QStringLiteral("hors des bornes %1 à %2").arg(lo).arg(hi);
    switch (bounds) {
    case TOutOfBounds::Keep:
        value = v;
        Warn(section, key, text, why, QString::number(v), QStringLiteral(" tel quel"));
        break;
    case TOutOfBounds::Clamp:
        value = std::clamp(v, lo, hi);
        Warn(section, key, text, why, QString::number(value));
        break;
    case TOutOfBounds::Fallback:
        Warn(section, key, text, why, QString::number(value));
        break;
    }
}

void TSettingsReader::WarnRepeatedKeys() {
    for (const QString& section : FIni.Sections())
        for (const QString& key : FIni.RepeatedKeys(section)) {
            // A password is never written out.
            const QString value =
                IsSecretKey(key) ? QString() : QStringLiteral(" (%1)").arg(FIni.ReadString(section, key));
            FWarnings << Where(section) +
                             QStringLiteral("%1 figure plusieurs fois : la première valeur%2 est utilisée")
                                 .arg(key, value);
        }
}

void TSettingsReader::WarnReadableSecrets() {
    // The passwords are for whoever runs the program: the database's, the archives', the mail account's.
    if (!FSecrets.isEmpty() && quillon::platform::ReadableByOthers(QFile::encodeName(FPath).toStdString()))
        FWarnings << QStringLiteral("Le fichier de paramètres %1 contient des mots de passe (%2) et d'autres "
                                    "utilisateurs que son propriétaire peuvent le lire : à restreindre "
                                    "(chmod 600)")
                         .arg(FPath, FSecrets.join(QStringLiteral(", ")));
}
