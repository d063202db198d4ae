#include "Settings.h"
#include "Exception.h"
#include "TempDir.h"

#include <QCoreApplication>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// A value of its own with a key of each kind, as a new setting would be added: one line each.
struct TValue {
    QString TEXTE = "défaut";
    QString SECRET;
    bool DRAPEAU = false;
    qint32 NIVEAU = 4;  // 1 to 5, kept as written
    qint32 NOMBRE = 10; // 1 to 20, brought within
    qint32 JOURS = 2;   // at least 1, else what stands
};

const TSettingKeys<TValue> Keys = {
    {.Name = "TEXTE", .PerDossier = true, .Text = &TValue::TEXTE},
    {.Name = "SECRET", .PerDossier = true, .Text = &TValue::SECRET, .Secret = true},
    {.Name = "DRAPEAU", .PerDossier = true, .Flag = &TValue::DRAPEAU},
    {.Name = "NIVEAU", .PerDossier = true, .Integer = &TValue::NIVEAU, .Lo = 1, .Hi = 5},
    {.Name = "NOMBRE", .Integer = &TValue::NOMBRE, .Lo = 1, .Hi = 20, .Bounds = TOutOfBounds::Clamp},
    {.Name = "JOURS",
     .PerDossier = true,
     .Integer = &TValue::JOURS,
     .Lo = 1,
     .Bounds = TOutOfBounds::Fallback},
};

} // namespace

TEST(Settings, PathFollowsTheEnvironment) {
    qputenv("QUILLON_INI", "/etc/quillon/quillon.ini");
    EXPECT_EQ(DefaultSettingsFilePath(), "/etc/quillon/quillon.ini");
    qunsetenv("QUILLON_INI");
    EXPECT_EQ(DefaultSettingsFilePath(),
              QCoreApplication::applicationFilePath() + ".ini"); // no extension here
}

// The installed program reads the settings file its install put into <prefix>/etc/quillon; a copy of it
// anywhere else reads the file named after it, beside it.
TEST(Settings, InstalledProgramReadsTheInstalledSettingsFile) {
    const struct {
        const char* program;
        const char* settings;
    } cases[] = {
        {"/usr/sbin/quillon", "/etc/quillon/quillon.ini"},
        {"/usr/local/sbin/quillon", "/usr/local/etc/quillon/quillon.ini"},
        {"/srv/tools/sbin/quillon", "/srv/tools/etc/quillon/quillon.ini"},
        {"/opt/quillon/quillon", "/opt/quillon/quillon.ini"},
        {"/opt/quillon/Quillon.exe", "/opt/quillon/Quillon.ini"},
        {"/home/a/build/src/shell/quillon", "/home/a/build/src/shell/quillon.ini"},
        {"/home/a/notsbin/quillon", "/home/a/notsbin/quillon.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsFileForProgram(c.program), c.settings) << c.program;
}

// Each key read from [GENERAL], then from a dossier's section over the general values, where only the keys
// marked for dossiers count. A text that cannot be taken keeps what stands (the default, or the general
// value for a dossier) and says so, naming the file, the section, the key and the value used.
TEST(Settings, KeysOfEachKindWithTheirWarnings) {
    const QString where = "Fichier de paramètres /etc/q.ini, ";
    const struct {
        const char* general;
        const char* dossier;
        TValue (*expected)();
        QStringList warnings;
    } cases[] = {
        {"", "", [] { return TValue{}; }, {}},
        {"TEXTE=g\nSECRET=s\nDRAPEAU=1\nNIVEAU=2\nNOMBRE=7\nJOURS=9\n",
         "",
         [] { return TValue{"g", "s", true, 2, 7, 9}; },
         {}},
        {"TEXTE=g\nSECRET=s\nDRAPEAU=1\nNIVEAU=2\nNOMBRE=7\n",
         "TEXTE=d\nSECRET=t\nDRAPEAU=0\nNIVEAU=3\nNOMBRE=8\nJOURS=5\n",
         [] { return TValue{"d", "t", false, 3, 7, 5}; }, // NOMBRE is the general section's alone
         {}},
        {"DRAPEAU=1\nNIVEAU=2\nJOURS=3\n",
         "DRAPEAU=oui\nNIVEAU=beaucoup\nJOURS=0\n",
         [] { return TValue{"défaut", "", true, 2, 10, 3}; },
         {where + "[D] DRAPEAU=oui n'est ni 0 ni 1 : 1 est utilisé",
          where + "[D] NIVEAU=beaucoup n'est pas un nombre entier : 2 est utilisé",
          where + "[D] JOURS=0 est inférieur à 1 : 3 est utilisé"}},
        {"DRAPEAU=2\nNIVEAU=9\nNOMBRE=99\n",
         "",
         [] { return TValue{"défaut", "", false, 9, 20, 2}; },
         {where + "[GENERAL] DRAPEAU=2 n'est ni 0 ni 1 : 0 est utilisé",
          where + "[GENERAL] NIVEAU=9 hors des bornes 1 à 5 : 9 est utilisé tel quel",
          where + "[GENERAL] NOMBRE=99 hors des bornes 1 à 20 : 20 est utilisé"}},
    };
    for (const auto& c : cases) {
        const TIniData ini =
            TIniData::FromBytes(QByteArray("[GENERAL]\n") + c.general + "[D]\n" + c.dossier + "\n");
        TSettingsReader reader(ini, "/etc/q.ini");
        TValue value;
        reader.Read(Keys, "GENERAL", false, value);
        reader.Read(Keys, "D", true, value);
        const TValue e = c.expected();
        const std::string name = std::string(c.general) + "|" + c.dossier;
        EXPECT_EQ(value.TEXTE, e.TEXTE) << name;
        EXPECT_EQ(value.SECRET, e.SECRET) << name;
        EXPECT_EQ(value.DRAPEAU, e.DRAPEAU) << name;
        EXPECT_EQ(value.NIVEAU, e.NIVEAU) << name;
        EXPECT_EQ(value.NOMBRE, e.NOMBRE) << name;
        EXPECT_EQ(value.JOURS, e.JOURS) << name;
        EXPECT_EQ(reader.Warnings(), c.warnings) << name;
    }
}

// A key given twice in any section: the first value is read, and said, a password's never written out.
TEST(Settings, RepeatedKeysInAnySection) {
    const TIniData ini =
        TIniData::FromBytes("[GENERAL]\nFIN=06:00\nfin=07:00\n[MAIL]\nPASSWORD=a\nPassword=b\n"
                            "[COMPTA]\nIBFILE=/a.gdb\nIBFILE=/b.gdb\nIB_PASSWORD=x\n");
    TSettingsReader reader(ini, "/etc/q.ini");
    reader.WarnRepeatedKeys();
    const QString where = "Fichier de paramètres /etc/q.ini, ";
    EXPECT_EQ(
        reader.Warnings(),
        (QStringList{where + "[GENERAL] fin figure plusieurs fois : la première valeur (06:00) est utilisée",
                     where + "[MAIL] Password figure plusieurs fois : la première valeur est utilisée",
                     where + "[COMPTA] IBFILE figure plusieurs fois : la première valeur (/a.gdb) est "
                             "utilisée"}));
}

// Passwords read from a file that others than its owner may read: one warning naming the file and every key
// that holds one; none for a private file or for empty values.
TEST(Settings, PasswordsInAFileOthersMayRead) {
    TempDir dir;
    const QString path = dir.file("quillon.ini");
    const QString warning = "Le fichier de paramètres " + path +
                            " contient des mots de passe (%1) et d'autres "
                            "utilisateurs que son propriétaire peuvent le lire : à restreindre (chmod 600)";
    const struct {
        mode_t mode;
        QStringList read; // section and key of each password read
        const char* keys; // as the warning names them; none: no warning
    } cases[] = {
        {0644, {"GENERAL", "BACKUP_PASSWORD"}, "[GENERAL] BACKUP_PASSWORD"},
        {0640,
         {"GENERAL", "IB_PASSWORD", "COMPTA", "BACKUP_PASSWORD"},
         "[GENERAL] IB_PASSWORD, [COMPTA] BACKUP_PASSWORD"},
        {0604, {"MAIL", "PASSWORD"}, "[MAIL] PASSWORD"},
        {0600, {"GENERAL", "IB_PASSWORD"}, nullptr},
        {0644, {"COMPTA", "IB_PASSWORD"}, nullptr}, // empty
        {0644, {}, nullptr},
    };
    dir.write("quillon.ini", "[GENERAL]\nBACKUP_PASSWORD=a\nIB_PASSWORD=b\n[MAIL]\nPASSWORD=c\n"
                             "[COMPTA]\nBACKUP_PASSWORD=d\nIB_PASSWORD=\n");
    const TIniData ini = TIniData::Load(path);
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        TSettingsReader reader(ini, path);
        for (qsizetype i = 0; i + 1 < c.read.size(); i += 2)
            reader.Secret(c.read[i], c.read[i + 1]);
        reader.WarnReadableSecrets();
        EXPECT_EQ(reader.Warnings(), c.keys ? QStringList{warning.arg(c.keys)} : QStringList())
            << c.read.join(' ').toStdString() << " " << std::oct << c.mode;
    }
}

namespace {

// The password a reader finds for [GENERAL] SECRET, or the error it raises.
QString SecretOf(const QString& settings, const QByteArray& general, TSecrets secrets = TSecrets::Read) {
    const TIniData ini = TIniData::FromBytes("[GENERAL]\n" + general);
    TSettingsReader reader(ini, settings, secrets);
    try {
        return "=" + reader.Secret("GENERAL", "SECRET");
    } catch (const Exception& e) {
        return e.Message();
    }
}

} // namespace

// A password given as the file that holds it: absolute, or relative and looked up in systemd's credentials
// folder, then beside the settings file; one trailing line break dropped. Whatever cannot be taken for the
// password is an error naming the file, the section and the key, never a guess.
TEST(Settings, PasswordFromAFile) {
    TempDir dir;
    QDir(dir.path()).mkpath("credentials");
    const QString settings = dir.file("quillon.ini");
    const QString credentials = dir.file("credentials");
    dir.write("credentials/ib", "from-credentials\r\n");
    dir.write("ib", "beside");
    dir.write("only-beside", "beside-only\n");
    dir.write("two-breaks", "two\n\n");
    dir.write("empty", "\n");
    dir.write("long", QByteArray(5000, 'x'));
    const QString where = "Fichier de paramètres " + settings + ", [GENERAL] ";
    const struct {
        bool inUnit; // CREDENTIALS_DIRECTORY set, as systemd sets it
        QByteArray general;
        QString expected;
    } cases[] = {
        {true, "SECRET_FICHIER=" + dir.file("ib").toUtf8() + "\n", "=beside"},
        {true, "SECRET_FICHIER=ib\n", "=from-credentials"},
        {false, "SECRET_FICHIER=ib\n", "=beside"},
        {true, "SECRET_FICHIER=only-beside\n", "=beside-only"},
        {false, "SECRET_FICHIER=two-breaks\n", "=two\n"},
        {false, "SECRET=inline\nSECRET_FICHIER=\n", "=inline"},
        {true, "SECRET=inline\nSECRET_FICHIER=ib\n",
         where + "SECRET et SECRET_FICHIER sont donnés tous les deux : n'en garder qu'un"},
        {true, "SECRET_FICHIER=absent\n",
         where + "SECRET_FICHIER=absent : fichier de mot de passe absent (cherché : " + credentials +
             "/absent, " + dir.file("absent") + ")"},
        {false, "SECRET_FICHIER=/nowhere/ib\n",
         where + "SECRET_FICHIER=/nowhere/ib : fichier de mot de passe absent (cherché : /nowhere/ib)"},
        {false, "SECRET_FICHIER=empty\n",
         where + "SECRET_FICHIER=empty : le fichier de mot de passe " + dir.file("empty") + " est vide"},
        {false, "SECRET_FICHIER=credentials\n",
         where + "SECRET_FICHIER=credentials : " + credentials + " n'est pas un fichier"},
        {false, "SECRET_FICHIER=long\n",
         where + "SECRET_FICHIER=long : le fichier " + dir.file("long") +
             " dépasse 4096 octets : ce n'est pas un mot de passe"},
    };
    for (const auto& c : cases) {
        if (c.inUnit)
            qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials));
        EXPECT_EQ(SecretOf(settings, c.general), c.expected) << c.general.toStdString();
        // Left alone by a reader that needs no password, whatever the files say.
        EXPECT_EQ(SecretOf(settings, c.general, TSecrets::Skip), "=") << c.general.toStdString();
        qunsetenv("CREDENTIALS_DIRECTORY");
    }
}

// The warning follows the password: a password file others may read gets it, a settings file that holds
// none does not, however readable.
TEST(Settings, PasswordFilesOthersMayRead) {
    TempDir dir;
    const QString settings = dir.write("quillon.ini", "");
    const QString secret = dir.write("ib", "s3cret\n");
    ASSERT_EQ(::chmod(QFile::encodeName(settings).constData(), 0644), 0);
    const TIniData ini =
        TIniData::FromBytes("[GENERAL]\nSECRET_FICHIER=ib\n[D]\nSECRET_FICHIER=" + secret.toUtf8() + "\n");
    for (const mode_t mode : {0600, 0640, 0604}) {
        ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), mode), 0);
        TSettingsReader reader(ini, settings);
        EXPECT_EQ(reader.Secret("GENERAL", "SECRET"), "s3cret");
        EXPECT_EQ(reader.Secret("D", "SECRET"), "s3cret");
        reader.WarnReadableSecrets();
        const QString warning = "Le fichier de mot de passe " + secret + " ([%1] SECRET_FICHIER de " +
                                settings +
                                ") peut être lu par d'autres utilisateurs que son propriétaire : à "
                                "restreindre (chmod 600)";
        const QStringList expected =
            mode == 0600 ? QStringList() : QStringList{warning.arg("GENERAL"), warning.arg("D")};
        EXPECT_EQ(reader.Warnings(), expected) << std::oct << mode;
    }
}

// Every run on one settings file agrees on where the program's own files are, whatever systemd gave it:
// the installed file (in any spelling) has the installed folders, a relative BACKUP_DIR taken from the
// units' working folder whatever the shell's; any other follows StateDirectory, the
// other of the two folders being where journals may still be open, but keeps its locks beside it, where
// a run without StateDirectory meets them.
TEST(Settings, ProgramFoldersFollowTheSettingsFile) {
    TempDir dir;
    QDir(dir.path()).mkpath("etc/quillon");
    const QString installed = dir.write("etc/quillon/quillon.ini", "");
    ASSERT_TRUE(QFile::link(installed, dir.file("link.ini")));
    const QString etc = dir.file("etc/quillon");
    const QString locks = "/var/lib/quillon/quillon.verrous", beside = dir.path() + "/quillon.verrous";
    const struct {
        QByteArray stateDirectory; // empty: unset
        QString settings;
        TProgramFolders expected;
    } cases[] = {
        {nullptr, installed, {"/var/lib/quillon", etc, "/var/log/quillon", locks, "/var/lib/quillon"}},
        {"/var/lib/quillon:/var/lib/x",
         installed,
         {"/var/lib/quillon", etc, "/var/log/quillon", locks, "/var/lib/quillon"}},
        {"/srv/state", installed, {"/var/lib/quillon", etc, "/var/log/quillon", locks, "/var/lib/quillon"}},
        {nullptr,
         dir.file("etc/quillon/../quillon/quillon.ini"),
         {"/var/lib/quillon", etc, "/var/log/quillon", locks, "/var/lib/quillon"}},
        {nullptr,
         dir.file("link.ini"),
         {"/var/lib/quillon", dir.path(), "/var/log/quillon", locks, "/var/lib/quillon"}},
        {nullptr, dir.file("other.ini"), {dir.path(), "", dir.path() + "/logs", beside}},
        {"/var/lib/quillon:/var/lib/x",
         dir.file("other.ini"),
         {"/var/lib/quillon", dir.path(), dir.path() + "/logs", beside}},
        {QByteArray(""), dir.file("other.ini"), {dir.path(), "", dir.path() + "/logs", beside}},
        {dir.path().toUtf8(), dir.file("other.ini"), {dir.path(), "", dir.path() + "/logs", beside}},
    };
    for (const auto& c : cases) {
        if (!c.stateDirectory.isNull())
            qputenv("STATE_DIRECTORY", c.stateDirectory);
        const TProgramFolders f = ProgramFolders(c.settings, installed);
        const std::string name = c.settings.toStdString() + " " +
                                 (c.stateDirectory.isNull() ? "-" : c.stateDirectory.toStdString());
        EXPECT_EQ(f.State, c.expected.State) << name;
        EXPECT_EQ(f.Earlier, c.expected.Earlier) << name;
        EXPECT_EQ(f.Logs, c.expected.Logs) << name;
        EXPECT_EQ(f.Locks, c.expected.Locks) << name;
        EXPECT_EQ(f.RelativeArchives, c.expected.RelativeArchives) << name;
        qunsetenv("STATE_DIRECTORY");
    }
    // The running test program is no installed one: the packaged settings file is the installed one.
    EXPECT_EQ(ProgramFolders("/etc/quillon/quillon.ini").State, "/var/lib/quillon");
}
