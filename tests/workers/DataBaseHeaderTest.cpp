/*
 * Parses header pages given as text lines into TDataBaseHeader values and checks the French log
 * line that compares two headers. Read passes the lines one by one to a THeaderReader and takes
 * the header when the page has been read; HeaderLines builds such a page around chosen attributes
 * and a buffer count. The test of the log line fills its headers directly, without parsing.
 */
#include "DataBaseHeader.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// A failed expectation is recorded without stopping, so a header is returned even when the page
// was incomplete.
TDataBaseHeader Read(const QStringList& lines) {
    THeaderReader reader;
    for (const QString& line : lines)
        reader.Add(line);
    EXPECT_TRUE(reader.Complete());
    return reader.Header();
}

// The lines as the services manager prints a header page, with the variable part that holds the sweep
// interval.
QStringList HeaderLines(const QString& attributes, const QString& buffers = "0") {
    return {"Database \"/srv/D/VELMORA.GDB\"",
            "Database header page information:",
            "Flags\t\t\t0",
            "Page size\t\t8192",
            "ODS version\t\t12.0",
            "Page buffers\t\t" + buffers,
            "Next header page\t0",
            "Attributes\t\t" + attributes,
            "Variable header data:",
            "Sweep interval:\t\t20000",
            "*END*"};
}

} // namespace

// The attributes are read independently of one another: "force write, full shutdown" sets two
// flags, and an empty list clears them all and leaves the backup state Normal. Multi-user
// maintenance, single-user maintenance and full shutdown all count as shut down.
TEST(DataBaseHeader, ReadFromTheHeaderStatistics) {
    struct Case {
        QString attributes;
        bool forced, readOnly, shutDown;
        TBackupState backup = TBackupState::Normal;
    } cases[] = {
        {"force write", true, false, false},
        {"", false, false, false},
        {"force write, read only", true, true, false},
        {"read only, multi-user maintenance", false, true, true},
        {"force write, full shutdown", true, false, true},
        {"single-user maintenance", false, false, true},
        // Locked while a page copy is taken, then merging the pages written meanwhile.
        {"force write, backup lock", true, false, false, TBackupState::Locked},
        {"backup merge", false, false, false, TBackupState::Merging},
    };
    for (const Case& c : cases) {
        const TDataBaseHeader h = Read(HeaderLines(c.attributes, "75"));
        EXPECT_EQ(h.PageSize, 8192);
        EXPECT_EQ(h.PageBuffers, 75);
        EXPECT_EQ(h.SweepInterval, 20000);
        EXPECT_EQ(h.ForcedWrites, c.forced) << c.attributes.toStdString();
        EXPECT_EQ(h.ReadOnly, c.readOnly) << c.attributes.toStdString();
        EXPECT_EQ(h.ShutDown, c.shutDown) << c.attributes.toStdString();
        EXPECT_EQ(h.BackupState, c.backup) << c.attributes.toStdString();
    }
    // Never set: the server's default.
    QStringList unset = HeaderLines("");
    // A missing line and a line with 0 are different things: the first gives 20000, the second
    // stays 0.
    unset.removeAt(unset.indexOf("Sweep interval:\t\t20000"));
    EXPECT_EQ(Read(unset).SweepInterval, 20000);
    // size() - 1 is the position just before "*END*", so the added line still belongs to the
    // variable part.
    unset.insert(unset.size() - 1, "Sweep interval:\t\t0");
    EXPECT_EQ(Read(unset).SweepInterval, 0);
    EXPECT_EQ(Read(unset).BackupGuid, "");
    // The blank after the closing brace must not end up in the GUID.
    unset.insert(unset.size() - 1, "Database backup GUID:\t{5448084F-CA3C-452D-CA90-3DC7011815BB} ");
    EXPECT_EQ(Read(unset).BackupGuid, "{5448084F-CA3C-452D-CA90-3DC7011815BB}");
    THeaderReader none;
    // An error message in place of a page leaves the reader incomplete, which tells a failed read
    // from a header that holds zeros.
    none.Add("Unexpected end of database file.");
    EXPECT_FALSE(none.Complete());
}

TEST(DataBaseHeader, ChangeLineNamesWhatChanged) {
    // Both headers start read-only, so the access mode is absent from the first line; clearing
    // original.ReadOnly below makes it appear as a fourth change.
    TDataBaseHeader original{8192, 0, 20000, true, true};
    TDataBaseHeader configured{8192, 4096, 0, false, true};
    EXPECT_EQ(HeaderChangeLine(original, configured),
              QString::fromUtf8(
                  "En-tête de la base modifié : page buffers 0 -> 4096, intervalle de sweep 20000 -> 0, "
                  "écriture synchrone -> asynchrone"));
    original.ReadOnly = false;
    EXPECT_EQ(HeaderChangeLine(original, configured),
              QString::fromUtf8(
                  "En-tête de la base modifié : page buffers 0 -> 4096, intervalle de sweep 20000 -> 0, "
                  "écriture synchrone -> asynchrone, accès lecture-écriture -> lecture seule"));
    // Comparing a header with itself gives the other wording, which lists the current values
    // without arrows.
    EXPECT_EQ(HeaderChangeLine(configured, configured),
              QString::fromUtf8("En-tête de la base inchangé : page buffers 4096, intervalle de sweep 0, "
                                "écriture asynchrone, accès lecture seule"));
}
