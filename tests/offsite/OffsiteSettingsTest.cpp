#include "OffsiteCopy.h"

#include <gtest/gtest.h>

namespace {

TIniData Ini(const QString& text) {
    return TIniData::FromBytes(text.toUtf8());
}

} // namespace

// GARDER follows BACKUP_MAX unless given, and never falls below one; no DESTINATION, no copy.
TEST(OffsiteSettings, KeysAndDefaults) {
    const struct {
        const char* externe;
        bool enabled;
        int garder;
    } cases[] = {
        {"", false, 5},
        {"DESTINATION=\n", false, 5},
        {"DESTINATION= s3:bucket/<DOSSIER> \n", true, 5},
        {"DESTINATION=s3:b\nGARDER=2\n", true, 2},
        {"DESTINATION=s3:b\nGARDER=0\n", true, 1},
        {"DESTINATION=s3:b\nGARDER=beaucoup\n", true, 5},
    };
    for (const auto& c : cases) {
        const TOffsiteSettings s =
            LoadOffsiteSettings(Ini(QStringLiteral("[GENERAL]\nFIN=06:00\n[EXTERNE]\n") + c.externe), 5);
        EXPECT_EQ(s.Enabled(), c.enabled) << c.externe;
        EXPECT_EQ(s.GARDER, c.garder) << c.externe;
    }
    EXPECT_EQ(LoadOffsiteSettings(Ini("[externe]\nDESTINATION=s3:b/<DOSSIER>\n"), 3).DESTINATION,
              "s3:b/<DOSSIER>");
}

// As in BACKUP_DIR: the first placeholder, in any letter case.
TEST(OffsiteSettings, DossierPlaceholder) {
    EXPECT_EQ(OffsiteDestination("sftp:/srv/<dossier>/q", "COMPTA"), "sftp:/srv/COMPTA/q");
    EXPECT_EQ(OffsiteDestination("s3:b/<DOSSIER>/<DOSSIER>", "A"), "s3:b/A/<DOSSIER>");
    EXPECT_EQ(OffsiteDestination("s3:b", "A"), "s3:b");
}
