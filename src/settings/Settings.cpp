#include "Settings.h"

#include "Exception.h"
#include "FileSafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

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

namespace {

// A whole number read as StrToIntDef reads it; false for a text that is not one.
bool ReadInt(const QString& text, qint32& value) {
    bool ok = false;
    value = text.trimmed().toInt(&ok, 10);
    return ok;
}

TGeneralSettings Load(const TIniData& ini, const QString* path, const TFormatSettings& fs) {
    const QString& g = SettingsKeys::GENERAL;
    auto textOr = [&](const QString& key, const QString& def) {
        const QString v = ini.ReadString(g, key);
        return v.isEmpty() ? def : v;
    };
    // The time conversion's own text, told where it comes from when the file is known.
    auto time = [&](const QString& key, const QString& text) {
        try {
            return StrToTime(text, fs);
        } catch (const EConvertError& e) {
            if (!path)
                throw;
            const QString file = QStringLiteral("Fichier de paramètres ") + *path;
            if (!QFileInfo::exists(*path))
                throw EConvertError(file + QStringLiteral(" : fichier absent ([GENERAL] FIN est requis)"));
            if (ini.IsEmpty())
                throw EConvertError(file + QStringLiteral(" : fichier vide ([GENERAL] FIN est requis)"));
            throw EConvertError(file + QStringLiteral(", [GENERAL] ") + key + QStringLiteral(" : ") +
                                e.Message());
        }
    };

    TGeneralSettings s;
    auto warn = [&](const QString& key, const QString& text, const QString& why, const QString& used,
                    const QString& how = QString()) {
        s.Warnings << QStringLiteral("[GENERAL] %1=%2 %3 : %4 est utilisé%5").arg(key, text, why, used, how);
    };
    // An integer key with its default; a text that is no integer warns and takes the default, a value out
    // of its bounds warns and takes the nearest bound when `clamp`, else stays as written.
    auto integer = [&](const QString& key, qint32 def, qint32 lo, qint32 hi, bool clamp) {
        const QString text = ini.ReadString(g, key);
        qint32 v = def;
        if (text.isEmpty())
            return def;
        if (!ReadInt(text, v)) {
            warn(key, text, QStringLiteral("n'est pas un nombre entier"), QString::number(def));
            return def;
        }
        if (v < lo || v > hi) {
            const qint32 used = clamp ? std::clamp(v, lo, hi) : v;
            warn(key, text, QStringLiteral("hors des bornes %1 à %2").arg(lo).arg(hi), QString::number(used),
                 clamp ? QString() : QStringLiteral(" tel quel"));
            return used;
        }
        return v;
    };

    s.FDEBUT = time(QStringLiteral("DEBUT"), textOr(QStringLiteral("DEBUT"), QStringLiteral("0")));
    s.FFIN = time(QStringLiteral("FIN"), ini.ReadString(g, QStringLiteral("FIN")));
    s.FBACKUP_MAX = integer(QStringLiteral("BACKUP_MAX"), 3, 1, 15, true);
    s.FBACKUP_DIR = textOr(QStringLiteral("BACKUP_DIR"), QStringLiteral("backup"));
    // 7-Zip is given the level as written.
    s.FGENERAL_BACKUP_Compression_7Z = integer(QStringLiteral("BACKUP_Compression_7Z"), 1, 0, 9, false);
    s.FGENERAL_BACKUP_WITH_OLD_IB = integer(QStringLiteral("BACKUP_WITH_OLD_IB"), 1, INT_MIN, INT_MAX, false);

    // Read where the database is restored: anything but 1 means asynchronous writes.
    const QString forced = ini.ReadString(g, QStringLiteral("IB_FORCED_WRITES"));
    qint32 fw = 0;
    if (!forced.isEmpty() && !(ReadInt(forced, fw) && (fw == 0 || fw == 1)))
        warn(QStringLiteral("IB_FORCED_WRITES"), forced, QStringLiteral("n'est ni 0 ni 1"),
             QStringLiteral("0"));

    // Off unless written 1; anything else but 0 is warned about.
    auto flag = [&](const QString& key) {
        const QString text = ini.ReadString(g, key);
        const std::optional<bool> on = ReadSwitch(text);
        if (!text.isEmpty() && !on)
            warn(key, text, QStringLiteral("n'est ni 0 ni 1"), QStringLiteral("0"));
        return on.value_or(false);
    };
    s.FARCHIVE_APRES_REDEMARRAGE = flag(QStringLiteral("ARCHIVE_APRES_REDEMARRAGE"));
    s.FVALIDATION_AVANT_ARRET = flag(QStringLiteral("VALIDATION_AVANT_ARRET"));

    for (const QString& key : ini.RepeatedKeys(g)) {
        // A password is never written out.
        const QString value = key.contains(QLatin1String("PASSWORD"), Qt::CaseInsensitive)
                                  ? QString()
                                  : QStringLiteral(" (%1)").arg(ini.ReadString(g, key));
        s.Warnings << QStringLiteral("[GENERAL] %1 figure plusieurs fois : la première valeur%2 est utilisée")
                          .arg(key, value);
    }

    // The database administrator's password, and the mail account's, are for whoever runs the program.
    const bool holdsPasswords = !ini.ReadString(g, QStringLiteral("IB_PASSWORD")).isEmpty() ||
                                !ini.ReadString(SettingsKeys::MAIL, QStringLiteral("PASSWORD")).isEmpty();
    if (path && holdsPasswords && quillon::platform::ReadableByOthers(QFile::encodeName(*path).toStdString()))
        s.Warnings << QStringLiteral("Le fichier de paramètres %1 contient des mots de passe et d'autres "
                                     "utilisateurs que son propriétaire peuvent le lire : à restreindre "
                                     "(chmod 600)")
                          .arg(*path);

    s.PlageText = QStringLiteral("Plage des B/R : ") + TimeToStr(s.FDEBUT, fs) + QStringLiteral(" - ") +
                  TimeToStr(s.FFIN, fs);
    return s;
}

} // namespace

std::optional<bool> ReadSwitch(const QString& text) {
    qint32 v = -1;
    if (!ReadInt(text, v) || (v != 0 && v != 1))
        return std::nullopt;
    return v == 1;
}

TGeneralSettings LoadGeneralSettings(const TIniData& ini, const QString& path, const TFormatSettings& fs) {
    return Load(ini, &path, fs);
}

TGeneralSettings LoadGeneralSettings(const TIniData& ini, const TFormatSettings& fs) {
    return Load(ini, nullptr, fs);
}
