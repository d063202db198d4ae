#include "Settings.h"
#include "Exception.h"
#include "TempDir.h"

#include <QCoreApplication>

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
