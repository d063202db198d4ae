/*
 * Reads gbak's printed lines into TGbakOutput and checks the row counts, byte total, error lines
 * and end mark found there, then the verdict on a restore compared with its backup. Read gathers
 * the output of one run; CompareRestoreWithBackup takes two such results and the size of the
 * backup file. The two line lists describe a backup and restore that agree, and most failing cases
 * alter one part of that pair.
 */
#include "GbakOutput.h"

#include <gtest/gtest.h>

namespace {

TGbakOutput Read(const QStringList& lines) {
    TGbakOutput out;
    for (const QString& line : lines)
        out.Add(line);
    return out;
}

// A backup of table T (20002 rows, counted every 10000) and empty table E, as Firebird 3 prints it.
const QStringList backupLines{
    "gbak:readied database /d/VELMORA.OLD for backup",
    "gbak:    writing data for table E",
    "gbak:0 records written",
    "gbak:    writing data for table T",
    "gbak:10000 records written",
    "gbak:20000 records written",
    "gbak:20002 records written",
    "gbak:closing file, committing, and finishing. 589824 bytes written",
};
// Its restore: an empty table has no data, so the restore does not name it.
const QStringList restoreLines{
    "gbak:restoring table T ",         "gbak:restoring data for table T ",
    "gbak:   10000 records restored ", "gbak:committing data for table T ",
    "gbak:   20002 records restored ", "gbak:finishing, closing, and going home ",
};

// Works on its own copy, so the shared list stays intact. Only whole lines match, including their
// trailing blank; if that blank were left out, nothing would be removed and the case would test
// the matching pair.
QStringList Without(QStringList lines, const QString& line) {
    lines.removeAll(line);
    return lines;
}

} // namespace

TEST(GbakOutput, ReadsFinalCountsBytesAndEnd) {
    const TGbakOutput backup = Read(backupLines);
    ASSERT_EQ(backup.Tables().size(), 2);
    EXPECT_EQ(backup.Tables()[0], (QPair<QString, qint64>{"E", 0}));
    // The printed counts are running totals, so the last one stands: 20002, not the sum 50002.
    EXPECT_EQ(backup.Tables()[1], (QPair<QString, qint64>{"T", 20002}));
    EXPECT_EQ(backup.BytesWritten(), 589824);
    // The end mark is the restore's line about going home; the closing line of a backup does not
    // set it.
    EXPECT_FALSE(backup.Finished());

    // Other blanks, case and quotes around the name.
    const TGbakOutput lenient =
        Read({"GBAK:  Restoring data for table \"Ma table\"", "gbak: 12 records restored",
              "gbak:  finishing, closing, and going home", "ERROR: no gbak prefix"});
    // value(0) gives a default pair when no table was read, so the comparison fails instead of
    // indexing an empty list.
    EXPECT_EQ(lenient.Tables().value(0), (QPair<QString, qint64>{"Ma table", 12}));
    EXPECT_TRUE(lenient.Finished());
    EXPECT_EQ(lenient.Errors(), QStringList{"ERROR: no gbak prefix"});
}

TEST(GbakOutput, RestoreComparedWithItsBackup) {
    // `fileSize` is set against the bytes the backup announced. Without its last count line the
    // restore stops at 10000 of 20002 rows, which is reported as a difference. Table E is missing
    // from each restore, yet with 0 rows it does not disturb the matching case.
    struct Case {
        const char* name;
        QStringList backup, restore;
        qint64 fileSize;
        TRestoreCheck check;
        QString lineHas;
    } cases[] = {
        {"matching", backupLines, restoreLines, 589824, TRestoreCheck::Matches, ""},
        {"backup file cut short", backupLines, restoreLines, 300000, TRestoreCheck::Differs,
         "le backup annonce 589824 octets, son fichier en a 300000."},
        {"fewer rows restored", backupLines, Without(restoreLines, "gbak:   20002 records restored "), 589824,
         TRestoreCheck::Differs,
         QString::fromUtf8("table T, 20002 enregistrements sauvegardés, 10000 restaurés.")},
        {"table never restored",
         backupLines,
         {"gbak:finishing, closing, and going home"},
         589824,
         TRestoreCheck::Differs,
         QString::fromUtf8("table T absente de la restauration (20002 enregistrements sauvegardés).")},
        {"restore without its end", backupLines,
         Without(restoreLines, "gbak:finishing, closing, and going home "), 589824, TRestoreCheck::Differs,
         QString::fromUtf8("la restauration s'est arrêtée avant sa fin")},
        {"error line, the restore otherwise complete", backupLines,
         restoreLines +
             QStringList{"gbak: ERROR:unsuccessful metadata update",
                         "gbak: ERROR:    key size exceeds implementation restriction for index \"T_K\""},
         589824, TRestoreCheck::Differs,
         "erreur de gbak, gbak: ERROR:unsuccessful metadata update gbak: ERROR:    key size exceeds "
         "implementation restriction for index \"T_K\""},
        {"error line of a server without counts",
         {},
         {"gbak:ERROR:unsuccessful metadata update"},
         0,
         TRestoreCheck::Differs,
         "gbak:ERROR:unsuccessful metadata update"},
        {"no counts on either side",
         {"gbak:writing data for relation T"},
         {"gbak:restoring data for relation T"},
         1234,
         TRestoreCheck::Unchecked,
         "WARNING : la restauration n'a pas pu"},
    };
    for (const Case& c : cases) {
        // Without counts on either side the verdict is Unchecked, but an error line outweighs
        // that: it gives Differs even when there is no backup output at all.
        const TRestoreVerdict v = CompareRestoreWithBackup(Read(c.backup), Read(c.restore), c.fileSize);
        EXPECT_EQ(v.check, c.check) << c.name;
        // Handled apart because contains("") is true for any text, so a matching restore that
        // logged something would go unnoticed.
        if (c.lineHas.isEmpty())
            EXPECT_TRUE(v.logLine.isEmpty()) << c.name << ": " << v.logLine.toStdString();
        else
            EXPECT_TRUE(v.logLine.contains(c.lineHas)) << c.name << ": " << v.logLine.toStdString();
    }
}
