/*
 * Compares the byte strings built by IBRequest with ones put together by hand, and checks option
 * words, the service manager's name and password masking. A request is an action byte followed by
 * tagged items: text with a two-byte length, a four-byte integer, a single value byte, or a tag
 * alone. Text and Int write the first two forms without using the code under test, so an encoding
 * error there cannot hide in both sides.
 */
#include "IBService.h"

#include <gtest/gtest.h>

namespace {

// The length goes low byte first: the 14 bytes of "/d/VELMORA.GDB" give 0E 00. Two bytes hold at
// most 65535.
QByteArray Text(char tag, const QByteArray& v) {
    return QByteArray(1, tag) + char(v.size() & 0xFF) + char(v.size() >> 8) + v;
}
// Shifting fixes the order whatever the host's is: 4096 becomes 00 10 00 00 after the tag.
QByteArray Int(char tag, quint32 v) {
    QByteArray b(1, tag);
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

} // namespace

TEST(IBRequest, OptionWords) {
    EXPECT_EQ(BackupOptionWord({}), 0u);
    EXPECT_EQ(BackupOptionWord({boNoGarbageCollect}), 8u);
    EXPECT_EQ(BackupOptionWord({boIgnoreChecksum, boExpand}), 129u);
    // A restore either replaces or creates. roReplace brings in 4096, and 4096 + 2048 is 6144;
    // without it 8192 is set instead, even for an empty set of options.
    EXPECT_EQ(RestoreOptionWord({roOneAtATime, roReplace}), 6144u);
    EXPECT_EQ(RestoreOptionWord({}), 8192u);
    EXPECT_EQ(RestoreOptionWord({roOneAtATime}), 8192u | 2048u);
    EXPECT_EQ(
        RestoreOptionWord({roDeactivateIdx, roNoShadow, roNoValidity, roUseAllSpace, roValidate, roReplace}),
        4096u + 256 + 512 + 1024 + 16384 + 32768);
}

TEST(IBRequest, RequestBytes) {
    const QByteArray db = "/d/VELMORA.GDB", bk = "/d/backup/SAV.GBK", nb0 = "/d/points/P0.NBK",
                     nb1 = "/d/points/P1.NBK";
    // The order of the items is part of the expectation: a backup names the database first, a
    // restore the backup file. A tag has its meaning from the action before it: 5 introduces the
    // table wait in an online validation, the page buffers in a property change, the file in a
    // backup and the level in a page copy.
    struct Case {
        const char* name;
        QByteArray built, expected;
    } cases[] = {
        {"shutdown", IBRequest::Shutdown(db, 5), QByteArray(1, 8) + Text(106, db) + Int(7, 5)},
        {"online", IBRequest::Online(db), QByteArray(1, 8) + Text(106, db) + Int(108, 512)},
        {"sweep", IBRequest::Sweep(db), QByteArray(1, 3) + Text(106, db) + Int(108, 2)},
        {"validate", IBRequest::ValidateFull(db), QByteArray(1, 3) + Text(106, db) + Int(108, 129)},
        // Every table and index (no pattern), each table waited for at most 3 s.
        {"validate online", IBRequest::ValidateOnline(db, 3), QByteArray(1, 30) + Text(106, db) + Int(5, 3)},
        {"buffers", IBRequest::PageBuffers(db, 4096), QByteArray(1, 8) + Text(106, db) + Int(5, 4096)},
        {"sweep interval", IBRequest::SweepInterval(db, 0), QByteArray(1, 8) + Text(106, db) + Int(6, 0)},
        {"async", IBRequest::WriteModeAsync(db), QByteArray(1, 8) + Text(106, db) + char(12) + char(37)},
        {"forced writes", IBRequest::WriteModeSync(db),
         QByteArray(1, 8) + Text(106, db) + char(12) + char(38)},
        {"header statistics", IBRequest::HeaderStatistics(db),
         QByteArray(1, 11) + Text(106, db) + Int(108, 4)},
        {"read-write", IBRequest::AccessModeReadWrite(db),
         QByteArray(1, 8) + Text(106, db) + char(13) + char(40)},
        {"read-only", IBRequest::AccessModeReadOnly(db),
         QByteArray(1, 8) + Text(106, db) + char(13) + char(39)},
        // Database triggers skipped (0x8000) whatever the options.
        {"backup, empty set", IBRequest::Backup(db, bk, {}),
         QByteArray(1, 1) + Text(106, db) + char(107) + Text(5, bk) + Int(108, 0x8000)},
        {"backup without garbage collection", IBRequest::Backup(db, bk, {boNoGarbageCollect}),
         QByteArray(1, 1) + Text(106, db) + char(107) + Text(5, bk) + Int(108, 0x8000 | 8)},
        // Restored read-write (access mode 12 = 40), whatever the backup says.
        {"restore replacing", IBRequest::Restore(db, bk, {roOneAtATime, roReplace}, 4096, 4096),
         QByteArray(1, 2) + Text(5, bk) + Text(106, db) + char(107) + Int(108, 6144) + char(12) + char(40) +
             Int(10, 4096) + Int(9, 4096)},
        {"restore creating, no size items for 0", IBRequest::Restore(db, bk, {roOneAtATime}, 0, 0),
         QByteArray(1, 2) + Text(5, bk) + Text(106, db) + char(107) + Int(108, 8192 | 2048) + char(12) +
             char(40)},
        // Page copies (action 20): the file (6), its level (5) and database triggers skipped (options 1).
        {"page copy level 0", IBRequest::BackupPages(db, nb0, 0),
         QByteArray(1, 20) + Text(106, db) + Text(6, nb0) + Int(5, 0) + Int(108, 1)},
        {"page copy level 1", IBRequest::BackupPages(db, nb1, 1),
         QByteArray(1, 20) + Text(106, db) + Text(6, nb1) + Int(5, 1) + Int(108, 1)},
        // Rebuilt (action 21) from the chain in the order given.
        {"page restore", IBRequest::RestorePages(db, {nb0, nb1}),
         QByteArray(1, 21) + Text(106, db) + Text(6, nb0) + Text(6, nb1)},
    };
    // Compared as spaced hex, so a failure prints both requests readably and the differing byte
    // can be found.
    for (const Case& c : cases)
        EXPECT_EQ(c.built.toHex(' '), c.expected.toHex(' ')) << c.name;
}

// 3050 is Firebird's default port and is left out of the name; another port follows the host after
// a slash.
TEST(IBRequest, ServiceManagerName) {
    EXPECT_EQ(ServiceManagerName("localhost", 3050), "localhost:service_mgr");
    EXPECT_EQ(ServiceManagerName("localhost", 3051), "localhost/3051:service_mgr");
}

// Only whole occurrences are masked: a short or common password leaves the server's words readable.
TEST(IBService, MaskPasswordWholeOccurrences) {
    // A letter next to the match blocks it when the password has a letter at that end: "secret" is
    // left alone in "secrets", and "a" inside "database". "p@ss!" ends in a sign, so the x after
    // it does not count and "p@ss!x" becomes "****x". An empty password leaves the message
    // unchanged.
    const struct {
        const char* message;
        const char* password;
        const char* expected;
    } cases[] = {
        {"login failed for sysdba/secret", "secret", "login failed for sysdba/****"},
        {"secret", "secret", "****"},
        {"unavailable database", "a", "unavailable database"},
        {"error 335544472 at 12", "12", "error 335544472 at ****"},
        {"secrets are not secret", "secret", "secrets are not ****"},
        {"pw=p@ss! and p@ss!x", "p@ss!", "pw=**** and ****x"},
        {"nothing to hide", "", "nothing to hide"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskPassword(QString::fromUtf8(c.message), QString::fromUtf8(c.password)),
                  QString::fromUtf8(c.expected))
            << c.message;
}
