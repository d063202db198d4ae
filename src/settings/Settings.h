#pragma once

#include "IniFile.h"

#include <QString>
#include <QStringList>

#include <climits>
#include <functional>
#include <vector>

// Where the settings file is unless told otherwise: the file that QUILLON_INI names, else the program's own
// (SettingsFileForProgram).
QString DefaultSettingsFilePath();
// The installed program's settings file in <prefix>/etc/quillon (/etc for /usr); for a program anywhere
// else, its path with its extension replaced by ".ini" (appended when it has none).
QString SettingsFileForProgram(const QString& program);

// Where the program keeps its own files for a settings file. Every run on one settings file must agree, the
// timer's and an administrator's from a shell alike, or a journal is missed: so the installed settings file
// has the installed folders whatever the environment says.
struct TProgramFolders {
    QString State;   // the index of open journals, the journals, the archive ledger
    QString Earlier; // another state folder runs on this settings file may have used; empty when none
    QString Logs;    // the attempts' logs, one folder per dossier
    // The locks on the settings file, private to the program's account: the same for every run on it,
    // whatever systemd gave, so that a unit's run and a shell's meet on them.
    QString Locks;
};
// The installed settings file (`installedSettingsFile`, the installed program's own, in any spelling that
// leads to it): /var/lib/quillon and /var/log/quillon, its own folder being where earlier versions kept
// their state when run without systemd. Any other: systemd's StateDirectory when given, else its own
// folder, the other of the two being the earlier one; the logs in "logs" beside it. The locks are in
// "quillon.verrous" in the installed state folder, or beside any other settings file.
TProgramFolders ProgramFolders(const QString& settingsFile, const QString& installedSettingsFile);
// The same for the program running now.
TProgramFolders ProgramFolders(const QString& settingsFile);

namespace SettingsKeys {
inline const QString GENERAL = QStringLiteral("GENERAL");
inline const QString MAIL = QStringLiteral("MAIL");
inline const QString EXTERNE = QStringLiteral("EXTERNE");
inline const QString EXERCICE = QStringLiteral("EXERCICE");
// The program's own sections, which are no dossiers: GENERAL spelt so exactly, the others in any case.
bool IsProgramSection(const QString& name);
} // namespace SettingsKeys

// What a whole number outside its bounds gives, besides its warning.
enum class TOutOfBounds {
    Keep,     // the number as written
    Clamp,    // the nearest bound
    Fallback, // what stands without the key
};

// One key of the settings file and the field of the value `S` it feeds: a text (a secret is never written
// out), a flag (0 or 1) or a whole number within bounds. A key `PerDossier` may also be given in a dossier's
// own section, where it wins over the general one. A new setting is one such line in the table beside the
// value it feeds.
template <class S> struct TSettingKey {
    const char* Name = nullptr;
    bool PerDossier = false;
    std::function<QString&(S&)> Text = {};
    bool Secret = false;
    std::function<bool&(S&)> Flag = {};
    std::function<qint32&(S&)> Integer = {};
    qint32 Lo = INT_MIN;
    qint32 Hi = INT_MAX;
    TOutOfBounds Bounds = TOutOfBounds::Keep;
    // 0 stands for "off", whatever the bounds.
    bool ZeroIsOff = false;
};
template <class S> using TSettingKeys = std::vector<TSettingKey<S>>;

// Whether the passwords are read: a reader that only reports on the history (STATUS, run by a monitoring
// account) neither needs them nor may fail for a password file it cannot read.
enum class TSecrets { Read, Skip };

// Reads the keys of one settings file and says each value it does not take as written, naming the file, the
// section, the key, the text and the value used instead.
class TSettingsReader {
public:
    TSettingsReader(const TIniData& ini, QString path, TSecrets secrets = TSecrets::Read);

    const TIniData& Ini() const { return FIni; }
    const QString& Path() const { return FPath; }

    QString Text(const QString& section, const QString& key) const { return FIni.ReadString(section, key); }
    // A password, given as the key `key` or as the file that `key`_FICHIER names: never written out, and
    // listed when others may read the file it comes from. Raises EIniFileException when both keys are
    // given, or the file cannot be read. Empty under TSecrets::Skip.
    QString Secret(const QString& section, const QString& key);

    // Reads `keys` from `section` into `into`, which holds what stands without them (the defaults, or the
    // general values for a dossier's own section, where only the keys marked PerDossier are read).
    template <class S> void Read(const TSettingKeys<S>& keys, const QString& section, bool dossier, S& into) {
        for (const TSettingKey<S>& k : keys) {
            if (dossier && !k.PerDossier)
                continue;
            const QString name = QString::fromLatin1(k.Name);
            if (k.Text) {
                const QString text = k.Secret ? Secret(section, name) : Text(section, name);
                if (!text.isEmpty())
                    k.Text(into) = text;
            } else if (k.Flag) {
                ReadFlag(section, name, k.Flag(into));
            } else if (k.Integer) {
                ReadInteger(section, name, k.Lo, k.Hi, k.Bounds, k.Integer(into), k.ZeroIsOff);
            }
        }
    }

    // "Fichier de paramètres <file>, [<section>] " and what follows.
    QString Where(const QString& section) const;
    // A value not taken as written: "<where><key>=<text> <why> : <used> est utilisé<how>".
    void Warn(const QString& section, const QString& key, const QString& text, const QString& why,
              const QString& used, const QString& how = {});
    // A warning of its own, whole.
    void Warn(const QString& text) { FWarnings << text; }
    // The keys given twice in a section (their first value is read), and the passwords read from a file
    // (the settings file, or a password file) that others than its owner may read.
    void WarnRepeatedKeys();
    void WarnReadableSecrets();

    const QStringList& Warnings() const { return FWarnings; }

private:
    // The text of the key, if any, into `value`; a text that cannot be taken keeps it, with a warning.
    void ReadFlag(const QString& section, const QString& key, bool& value);
    void ReadInteger(const QString& section, const QString& key, qint32 lo, qint32 hi, TOutOfBounds bounds,
                     qint32& value, bool zeroIsOff = false);

    // The password in the file `name` (relative: in systemd's credentials folder, else beside the settings
    // file), without one trailing line break.
    QString ReadSecretFile(const QString& section, const QString& fileKey, const QString& name);

    const TIniData& FIni;
    QString FPath;
    TSecrets FSecretsMode;
    QStringList FSecrets;             // "[section] key" of each password written in the settings file
    QStringList FReadableSecretFiles; // the password files others may read, as their warnings say
    QStringList FWarnings;
};
