#include "RunControl.h"
#include "TBaseIBThread.h"

#include <gtest/gtest.h>

// What a launch hands the cycle, read from the settings file as it stands: the dossier's own forced-writes
// value wins when it is a number, and a file without a password gets the built-in one, said as such. A
// dossier's own account comes with its own password only: never the general one, never the built-in one.
TEST(LaunchSettings, FromTheSettingsFile) {
    struct Case {
        const char* general;
        const char* dossier;
        const char* user;
        bool defaultPassword;
        bool forcedWrites;
        const char* password = "s3cret";
    } cases[] = {
        {"IB_USER=app\nIB_PASSWORD=s3cret\n", "", "app", false, false},
        {"IB_PASSWORD=s3cret\nIB_FORCED_WRITES=1\n", "", "sysdba", false, true},
        {"IB_PASSWORD=s3cret\nIB_FORCED_WRITES=1\n", "IB_FORCED_WRITES=0\n", "sysdba", false, false},
        {"IB_PASSWORD=s3cret\nIB_FORCED_WRITES=1\n", "IB_FORCED_WRITES=oui\n", "sysdba", false, true},
        {"IB_FORCED_WRITES=0\n", "IB_FORCED_WRITES=1\n", "sysdba", true, true},
        {"IB_PASSWORD=general\n", "IB_USER=owner\nIB_PASSWORD=s3cret\n", "owner", false, false},
        {"IB_USER=admin\nIB_PASSWORD=general\n", "IB_USER=owner\n", "owner", false, false, ""},
        {"", "IB_USER=owner\n", "owner", false, false, ""},
        {"IB_USER=admin\nIB_PASSWORD=general\n", "IB_PASSWORD=s3cret\n", "admin", false, false},
    };
    for (const Case& c : cases) {
        const TIniData ini = TIniData::FromBytes(QByteArray("[GENERAL]\nFIN=06:00\n") + c.general +
                                                 "[D]\nIBFILE=/srv/D/VELMORA.GDB\n" + c.dossier);
        TDossierRow row;
        row.DOSSIER = "D";
        row.IBFILE = "/srv/D/VELMORA.GDB";
        row.TAVOSERVICE = "tavo-d";
        row.BACKUP_WITH_OLD_IB = 0;
        row.BACKUP_Compression_7Z = 5;
        TGeneralSettings general;
        general.FBACKUP_MAX = 7;
        general.FBACKUP_DIR = "/srv/archives/<DOSSIER>";
        const TCycleSettings s = CycleSettingsFor(ini, row, general, "/sym/engines/d.properties");
        const std::string where = std::string(c.general) + c.dossier;
        EXPECT_EQ(s.Connection.User, c.user) << where;
        EXPECT_EQ(s.Connection.PasswordIsDefault, c.defaultPassword) << where;
        EXPECT_EQ(s.Connection.Password, c.defaultPassword ? QString(DefaultIBPassword) : QString(c.password))
            << where;
        EXPECT_EQ(s.Connection.ForcedWrites, c.forcedWrites) << where;
        EXPECT_EQ(s.Dossier, "D");
        EXPECT_EQ(s.DataBase, "/srv/D/VELMORA.GDB");
        EXPECT_EQ(s.TavoService, "tavo-d");
        EXPECT_EQ(s.BACKUP_MAX, 7);
        EXPECT_EQ(s.BACKUP_DIR, "/srv/archives/<DOSSIER>");
        EXPECT_EQ(s.BACKUP_WITH_OLD_IB, 0);
        EXPECT_EQ(s.BACKUP_Compression_7Z, 5);
        EXPECT_EQ(s.PropertiesFile, "/sym/engines/d.properties");
    }
}

// The archive password: the dossier's own wins, else the general one, else none. The off-site
// destination comes with the launch, GARDER defaulting to BACKUP_MAX.
TEST(LaunchSettings, ArchivePasswordAndOffsiteDestination) {
    const struct {
        const char* general;
        const char* dossier;
        const char* password;
    } cases[] = {
        {"", "", ""},
        {"BACKUP_PASSWORD=g\n", "", "g"},
        {"BACKUP_PASSWORD=g\n", "BACKUP_PASSWORD=d\n", "d"},
        {"", "BACKUP_PASSWORD=d\n", "d"},
    };
    TDossierRow row;
    row.DOSSIER = "D";
    TGeneralSettings general;
    general.FBACKUP_MAX = 4;
    for (const auto& c : cases) {
        const TIniData ini = TIniData::FromBytes(QByteArray("[GENERAL]\n") + c.general + "[D]\n" + c.dossier +
                                                 "[EXTERNE]\nDESTINATION=coffre:/srv/<DOSSIER>\n");
        const TCycleSettings s = CycleSettingsFor(ini, row, general, {});
        EXPECT_EQ(s.BACKUP_PASSWORD, c.password) << c.general << c.dossier;
        EXPECT_EQ(s.Offsite.DESTINATION, "coffre:/srv/<DOSSIER>");
        EXPECT_EQ(s.Offsite.GARDER, 4);
    }
}

// The validation before the stop: the dossier's own 0 or 1 wins; anything else there is said and the general
// value holds, itself off unless written 1.
TEST(LaunchSettings, ValidationBeforeTheStopPerDossier) {
    const struct {
        const char* general;
        const char* dossier;
        bool on;
        const char* warning;
    } cases[] = {
        {"", "", false, ""},
        {"VALIDATION_AVANT_ARRET=1\n", "", true, ""},
        {"VALIDATION_AVANT_ARRET=1\n", "VALIDATION_AVANT_ARRET=0\n", false, ""},
        {"", "VALIDATION_AVANT_ARRET=1\n", true, ""},
        {"VALIDATION_AVANT_ARRET=1\n", "VALIDATION_AVANT_ARRET=oui\n", true,
         "Dossier D, VALIDATION_AVANT_ARRET=oui n'est ni 0 ni 1 : la valeur de [GENERAL] est utilisée"},
        {"VALIDATION_AVANT_ARRET=oui\n", "", false,
         "[GENERAL] VALIDATION_AVANT_ARRET=oui n'est ni 0 ni 1 : 0 est utilisé"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.general) + c.dossier);
        const TIniData ini = TIniData::FromBytes(QByteArray("[GENERAL]\nFIN=06:00\n") + c.general +
                                                 "[D]\nIBFILE=/srv/D/VELMORA.GDB\n" + c.dossier);
        TGeneralSettings general =
            LoadGeneralSettings(ini, TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France)));
        TDossierTable table;
        QStringList warnings = general.Warnings;
        table.LoadDossiers(ini, 1, 1, TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France)),
                           &warnings);
        ASSERT_EQ(table.Rows().size(), 1u);
        EXPECT_EQ(CycleSettingsFor(ini, table.Rows()[0], general, {}).VALIDATION_AVANT_ARRET, c.on);
        EXPECT_EQ(warnings.join('\n'), QString::fromUtf8(c.warning));
    }
}
