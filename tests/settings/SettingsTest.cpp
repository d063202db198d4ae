#include "Settings.h"
#include "Exception.h"
#include "TempDir.h"

#include <QCoreApplication>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

const TFormatSettings& Fr() {
    static const TFormatSettings fs = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    return fs;
}

TGeneralSettings Load(const QByteArray& ini) {
    return LoadGeneralSettings(TIniData::FromBytes(ini), Fr());
}

QString LoadError(const QByteArray& ini) {
    try {
        Load(ini);
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return "<no error>";
}

} // namespace

TEST(GeneralSettings, DefaultsAndWindowText) {
    const TGeneralSettings s = Load("[GENERAL]\nFIN=06:00\n");
    EXPECT_EQ(s.FDEBUT, 0);
    EXPECT_EQ(s.FFIN, 0.25);
    EXPECT_EQ(s.FBACKUP_MAX, 3);
    EXPECT_EQ(s.FBACKUP_DIR, "backup");
    EXPECT_EQ(s.FGENERAL_BACKUP_Compression_7Z, 1);
    EXPECT_EQ(s.FGENERAL_BACKUP_WITH_OLD_IB, 1);
    EXPECT_EQ(s.PlageText, "Plage des B/R : 00:00:00 - 06:00:00");

    const TGeneralSettings t = Load("[general]\nDEBUT=20:00\nFIN=06:00\nBACKUP_DIR=/b/<DOSSIER>\n"
                                    "BACKUP_Compression_7Z=9\nBACKUP_WITH_OLD_IB=0\n");
    EXPECT_EQ(t.PlageText, "Plage des B/R : 20:00:00 - 06:00:00");
    EXPECT_EQ(t.FBACKUP_DIR, "/b/<DOSSIER>");
    EXPECT_EQ(t.FGENERAL_BACKUP_Compression_7Z, 9);
    EXPECT_EQ(t.FGENERAL_BACKUP_WITH_OLD_IB, 0);
}

TEST(GeneralSettings, BackupMaxBounds) {
    const std::pair<const char*, int> cases[] = {{"0", 1},   {"-4", 1},   {"1", 1},   {"2", 2}, {"15", 15},
                                                 {"16", 15}, {"100", 15}, {"abc", 3}, {"", 3}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Load(QByteArray("[GENERAL]\nFIN=6\nBACKUP_MAX=") + text + "\n").FBACKUP_MAX, expected)
            << text;
}

TEST(GeneralSettings, TimeErrorsStopTheLoad) {
    EXPECT_EQ(LoadError("[GENERAL]\nDEBUT=20:00\n"), "'' n'est pas une heure correcte");
    EXPECT_EQ(LoadError(""), "'' n'est pas une heure correcte");
    EXPECT_EQ(LoadError("[GENERAL]\nDEBUT=8h\nFIN=06:00\n"), "'8h' n'est pas une heure correcte");
    EXPECT_EQ(LoadError("[GENERAL]\nFIN=25:00\n"), "'25:00' n'est pas une heure correcte");
}

TEST(GeneralSettings, SettingsPathFollowsTheEnvironmentUntilGiven) {
    qputenv("QUILLON_INI", "/etc/quillon/quillon.ini");
    EXPECT_EQ(SettingsFilePath(), "/etc/quillon/quillon.ini");
    qunsetenv("QUILLON_INI");
    EXPECT_EQ(SettingsFilePath(), QCoreApplication::applicationFilePath() + ".ini"); // no extension here
    SetSettingsFilePath("/srv/a.ini");
    EXPECT_EQ(SettingsFilePath(), "/srv/a.ini");
    SetSettingsFilePath(QString());
}

// What the administrator reads: the file and the key of an error, the value used for a value not taken.
TEST(GeneralSettings, MessagesNameTheFileAndTheKey) {
    TempDir dir;
    const QString path = dir.file("quillon.ini");
    const QString file = "Fichier de paramètres " + path;
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
        QString error;       // empty: loads
        QStringList warnings;
    } cases[] = {
        {"missing file", nullptr, file + " : fichier absent ([GENERAL] FIN est requis)", {}},
        {"empty file", "\n  \n", file + " : fichier vide ([GENERAL] FIN est requis)", {}},
        {"missing FIN",
         "[GENERAL]\nDEBUT=20:00\n",
         file + ", [GENERAL] FIN : '' n'est pas une heure correcte",
         {}},
        {"FIN abc",
         "[GENERAL]\nFIN=abc\n",
         file + ", [GENERAL] FIN : 'abc' n'est pas une heure correcte",
         {}},
        {"DEBUT 8h",
         "[GENERAL]\nDEBUT=8h\nFIN=6\n",
         file + ", [GENERAL] DEBUT : '8h' n'est pas une heure correcte",
         {}},
        {"BACKUP_MAX 0",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=0\n",
         "",
         {"[GENERAL] BACKUP_MAX=0 hors des bornes 1 à 15 : 1 est utilisé"}},
        {"BACKUP_MAX 99",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=99\n",
         "",
         {"[GENERAL] BACKUP_MAX=99 hors des bornes 1 à 15 : 15 est utilisé"}},
        {"BACKUP_MAX abc",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=abc\n",
         "",
         {"[GENERAL] BACKUP_MAX=abc n'est pas un nombre entier : 3 est utilisé"}},
        {"in bounds",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=15\nBACKUP_Compression_7Z=0\nBACKUP_WITH_OLD_IB=0\n"
         "IB_FORCED_WRITES=1\nARCHIVE_APRES_REDEMARRAGE=1\nVALIDATION_AVANT_ARRET=1\n",
         "",
         {}},
        {"7-Zip level",
         "[GENERAL]\nFIN=6\nBACKUP_Compression_7Z=12\n",
         "",
         {"[GENERAL] BACKUP_Compression_7Z=12 hors des bornes 0 à 9 : 12 est utilisé tel quel"}},
        {"others",
         "[GENERAL]\nFIN=6\nBACKUP_Compression_7Z=max\nBACKUP_WITH_OLD_IB=oui\nIB_FORCED_WRITES=2\n"
         "ARCHIVE_APRES_REDEMARRAGE=oui\nVALIDATION_AVANT_ARRET=2\n",
         "",
         {"[GENERAL] BACKUP_Compression_7Z=max n'est pas un nombre entier : 1 est utilisé",
          "[GENERAL] BACKUP_WITH_OLD_IB=oui n'est pas un nombre entier : 1 est utilisé",
          "[GENERAL] IB_FORCED_WRITES=2 n'est ni 0 ni 1 : 0 est utilisé",
          "[GENERAL] ARCHIVE_APRES_REDEMARRAGE=oui n'est ni 0 ni 1 : 0 est utilisé",
          "[GENERAL] VALIDATION_AVANT_ARRET=2 n'est ni 0 ni 1 : 0 est utilisé"}},
        {"repeated keys",
         "[GENERAL]\nFIN=06:00\nIB_PASSWORD=a\nfin=07:00\nIB_password=b\nFIN=08:00\n",
         "",
         {"[GENERAL] fin figure plusieurs fois : la première valeur (06:00) est utilisée",
          "[GENERAL] IB_password figure plusieurs fois : la première valeur est utilisée"}},
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        if (c.content) {
            dir.write("quillon.ini", c.content);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QString error;
        TGeneralSettings s;
        try {
            s = LoadGeneralSettings(TIniData::Load(path), path, Fr());
        } catch (const EConvertError& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(s.Warnings, c.warnings) << c.name;
        EXPECT_EQ(s.FARCHIVE_APRES_REDEMARRAGE, std::string(c.name) == "in bounds") << c.name;
        EXPECT_EQ(s.FVALIDATION_AVANT_ARRET, std::string(c.name) == "in bounds") << c.name;
    }
    // The first value wins, as before the warning.
    dir.write("quillon.ini", "[GENERAL]\nFIN=06:00\nFIN=07:00\nBACKUP_MAX=99\n");
    const TGeneralSettings s = LoadGeneralSettings(TIniData::Load(path), path, Fr());
    EXPECT_EQ(s.FFIN, 0.25);
    EXPECT_EQ(s.FBACKUP_MAX, 15);
}

// Passwords in a settings file that others than its owner may read: a warning that says which file.
TEST(GeneralSettings, PasswordsInAFileOthersMayRead) {
    TempDir dir;
    const QString path = dir.file("quillon.ini");
    const QString warning =
        "Le fichier de paramètres " + path +
        " contient des mots de passe et d'autres utilisateurs que son propriétaire peuvent "
        "le lire : à restreindre (chmod 600)";
    const struct {
        const char* content;
        mode_t mode;
        bool warned;
    } cases[] = {
        {"[GENERAL]\nFIN=6\nIB_PASSWORD=x\n", 0644, true},
        {"[GENERAL]\nFIN=6\nIB_PASSWORD=x\n", 0640, true},
        {"[GENERAL]\nFIN=6\nIB_PASSWORD=x\n", 0600, false},
        {"[GENERAL]\nFIN=6\n[MAIL]\nPASSWORD=x\n", 0604, true},
        {"[GENERAL]\nFIN=6\nIB_PASSWORD=\n", 0644, false},
    };
    for (const auto& c : cases) {
        dir.write("quillon.ini", c.content);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        const TGeneralSettings s = LoadGeneralSettings(TIniData::Load(path), path, Fr());
        EXPECT_EQ(s.Warnings.contains(warning), c.warned) << c.content << " " << std::oct << c.mode;
    }
}
