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
