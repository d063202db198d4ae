/*
 * Finds the settings file and the program's folders, and reads typed values from INI data while
 * collecting warnings about it. The file comes from QUILLON_INI or from the program's own place,
 * and ProgramFolders derives the folders from the file's path. ReadFlag and ReadInteger take the
 * caller's value as the default and put a bad text in FWarnings, whereas a bad password entry
 * throws. Secret also notes where passwords were found, and WarnReadableSecrets turns those notes
 * into warnings, so it has to run after the last Secret call.
 */
#include "Settings.h"

#include "Exception.h"
#include "FileSafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

QString DefaultSettingsFilePath() {
    // Set but empty counts as not set. The bytes are decoded as a file name, not as ordinary text.
    const QByteArray env = qgetenv("QUILLON_INI");
    if (!env.isEmpty())
        return QFile::decodeName(env);
    return SettingsFileForProgram(QCoreApplication::applicationFilePath());
}

namespace {

// Where the install rules put the settings file of a program they installed: the program in <prefix>/sbin
// reads <prefix>/etc/quillon/quillon.ini, and /usr's settings are in /etc. Empty for a program elsewhere.
QString InstalledSettingsFile(const QFileInfo& program) {
    // The leading slash makes the match a whole folder name: with sbin, "/opt/mysbin" does not
    // match. What is left is the prefix: "/usr/local/sbin" gives "/usr/local".
    const QString installed = QStringLiteral("/" QUILLON_INSTALL_SBINDIR);
    const QString folder = program.absolutePath();
    if (!folder.endsWith(installed))
        return {};
    const QString prefix = folder.chopped(installed.size());
    return (prefix == QLatin1String("/usr") ? QString() : prefix) +
           QStringLiteral("/etc/quillon/quillon.ini");
}

bool SameFile(const QString& a, const QString& b) {
    // Cleaned names are compared first, so the same path matches even when the file does not exist
    // yet. Canonical paths then see through symbolic links, but are empty for a missing file:
    // without the test, two missing files would pass for the same one.
    if (QDir::cleanPath(a) == QDir::cleanPath(b))
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

} // namespace

QString SettingsFileForProgram(const QString& program) {
    const QFileInfo fi(program);
    if (const QString installed = InstalledSettingsFile(fi); !installed.isEmpty())
        return installed;
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The last dot starts the extension: "tool.v2" gives "tool.ini". A dot in first place is part
    // of the name, so ".tool" gives ".tool.ini", not ".ini".
    const QString base = dot > 0 ? name.left(dot) : name;
    return fi.absoluteDir().filePath(base + QStringLiteral(".ini"));
}

TProgramFolders ProgramFolders(const QString& settingsFile, const QString& installedSettingsFile) {
    const QString file = QDir::current().absoluteFilePath(settingsFile);
    const QString own = QDir::cleanPath(QFileInfo(file).absolutePath());
    // What the units give (StateDirectory=quillon), also for a run from a shell.
    const QString locks = QStringLiteral("/quillon.verrous");
    // The installed settings file takes the fixed system folders whatever STATE_DIRECTORY says, so
    // this test comes before the variable is read.
    if (!installedSettingsFile.isEmpty() && SameFile(file, installedSettingsFile))
        return {QStringLiteral("/var/lib/quillon"), own, QStringLiteral("/var/log/quillon"),
                QStringLiteral("/var/lib/quillon") + locks};
    // systemd gives the unit's state folders, separated by colons; the first is the program's.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    const QString logs = own + QStringLiteral("/logs");
    if (state.isEmpty() || SameFile(state, own))
        return {own, {}, logs, own + locks};
    // Logs and locks stay beside the settings file even with a state folder, so runs with and
    // without the variable share them.
    return {QDir::cleanPath(state), own, logs, own + locks};
}

TProgramFolders ProgramFolders(const QString& settingsFile) {
    QString installed;
    // applicationFilePath needs a live application object; without one, or for a program that is
    // not installed, the file in /etc counts as the installed one.
    if (QCoreApplication::instance())
        installed = InstalledSettingsFile(QFileInfo(QCoreApplication::applicationFilePath()));
    return ProgramFolders(settingsFile,
                          installed.isEmpty() ? QStringLiteral("/etc/quillon/quillon.ini") : installed);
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

TSettingsReader::TSettingsReader(const TIniData& ini, QString path, TSecrets secrets)
    : FIni(ini), FPath(std::move(path)), FSecretsMode(secrets) {}

QString TSettingsReader::Secret(const QString& section, const QString& key) {
    // In this mode neither the INI text nor a password file is looked at, so a missing or badly
    // given password raises nothing.
    if (FSecretsMode == TSecrets::Skip)
        return {};
    const QString text = FIni.ReadString(section, key);
    const QString fileKey = key + QStringLiteral("_FICHIER");
    const QString file = FIni.ReadString(section, fileKey);
    if (file.isEmpty()) {
        // Only the place is noted, never the password: WarnReadableSecrets prints this list.
        if (!text.isEmpty())
            FSecrets << QStringLiteral("[%1] %2").arg(section, key);
        return text;
    }
    // Which of the two the administrator meant cannot be guessed.
    if (!text.isEmpty())
        throw EIniFileException(
            Where(section) +
            QStringLiteral("%1 et %2 sont donnés tous les deux : n'en garder qu'un").arg(key, fileKey));
    return ReadSecretFile(section, fileKey, file);
}

QString TSettingsReader::ReadSecretFile(const QString& section, const QString& fileKey, const QString& name) {
    const QString where = Where(section) + fileKey + QLatin1Char('=') + name + QStringLiteral(" : ");
    QStringList tried;
    QString path = name;
    if (QDir::isRelativePath(name)) {
        // LoadCredential= in the unit hands the file over there; a run from a shell finds it beside the
        // settings file.
        const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
        if (!credentials.isEmpty())
            tried << QDir(credentials).filePath(name);
        // Always added last: when no candidate exists, `path` keeps this one and the error names
        // every place tried. An absolute name skips all this and `tried` stays empty.
        tried << QFileInfo(QDir::current().absoluteFilePath(FPath)).absoluteDir().filePath(name);
        path = tried.last();
        for (const QString& candidate : std::as_const(tried))
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
    }
    const QFileInfo fi(path);
    if (!fi.exists())
        throw EIniFileException(where + QStringLiteral("fichier de mot de passe absent (cherché : %1)")
                                            .arg(tried.isEmpty() ? path : tried.join(QStringLiteral(", "))));
    if (!fi.isFile())
        throw EIniFileException(where + QStringLiteral("%1 n'est pas un fichier").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EIniFileException(
            where +
            QStringLiteral("lecture du fichier de mot de passe %1 impossible (%2)")
                .arg(path, fi.isReadable() ? f.errorString() : QStringLiteral("droit de lecture refusé")));
    // A password is a line: a file far longer was named by mistake.
    constexpr qint64 Longest = 4096;
    // One byte more than allowed is asked for, which tells a file of exactly 4096 bytes, accepted,
    // from a longer one without reading all of it. The line ending counts in this size.
    QByteArray bytes = f.read(Longest + 1);
    if (bytes.size() > Longest)
        throw EIniFileException(where +
                                QStringLiteral("le fichier %1 dépasse %2 octets : ce n'est pas un mot "
                                               "de passe")
                                    .arg(path)
                                    .arg(Longest));
    // One line ending goes, Unix or Windows: "abc\r\n" gives "abc". Blanks and further line breaks
    // stay, as they may belong to the password.
    if (bytes.endsWith('\n'))
        bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
    // Empty, the password would silently become none (a plain archive) or the built-in one.
    if (bytes.isEmpty())
        throw EIniFileException(where + QStringLiteral("le fichier de mot de passe %1 est vide").arg(path));
    // Not an error: the password is used all the same, and the text waits for WarnReadableSecrets.
    if (quillon::platform::ReadableByOthers(QFile::encodeName(path).toStdString()))
        FReadableSecretFiles << QStringLiteral(
                                    "Le fichier de mot de passe %1 ([%2] %3 de %4) peut être lu par "
                                    "d'autres utilisateurs que son propriétaire : à restreindre "
                                    "(chmod 600)")
                                    .arg(path, section, fileKey, FPath);
    return QString::fromUtf8(bytes);
}

QString TSettingsReader::Where(const QString& section) const {
    return QStringLiteral("Fichier de paramètres %1, [%2] ").arg(FPath, section);
}

void TSettingsReader::Warn(const QString& section, const QString& key, const QString& text,
                           const QString& why, const QString& used, const QString& how) {
    // The values go to one arg call, which replaces all the markers in a single pass; chained
    // calls would also replace a "%1" found inside the user's text. `how` brings its own leading
    // blank.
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
                                  TOutOfBounds bounds, qint32& value, bool zeroIsOff) {
    const QString text = FIni.ReadString(section, key);
    qint32 v = 0;
    if (text.isEmpty())
        return;
    if (!ReadInt(text, v)) {
        Warn(section, key, text, QStringLiteral("n'est pas un nombre entier"), QString::number(value));
        return;
    }
    if ((v >= lo && v <= hi) || (zeroIsOff && v == 0)) {
        value = v;
        return;
    }
    // INT_MAX or INT_MIN as a bound means none on that side, so the message names only the other:
    // bounds of 1 and INT_MAX with 0 give "est inférieur à 1".
    const QString why = hi == INT_MAX   ? QStringLiteral("est inférieur à %1").arg(lo)
                        : lo == INT_MIN ? QStringLiteral("est supérieur à %1").arg(hi)
                                        : QStringLiteral("hors des bornes %1 à %2").arg(lo).arg(hi);
    // With bounds of 1 and 100, a default of 30 and 250 in the file: Keep uses 250, Clamp 100,
    // Fallback the default 30.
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
    FWarnings << FReadableSecretFiles;
    // The settings file's own access matters only if Secret found a password written in it; one
    // that merely names password files gives no warning here.
    if (!FSecrets.isEmpty() && quillon::platform::ReadableByOthers(QFile::encodeName(FPath).toStdString()))
        FWarnings << QStringLiteral("Le fichier de paramètres %1 contient des mots de passe (%2) et d'autres "
                                    "utilisateurs que son propriétaire peuvent le lire : à restreindre "
                                    "(chmod 600)")
                         .arg(FPath, FSecrets.join(QStringLiteral(", ")));
}
