#include "OnlineValidation.h"

#include <gtest/gtest.h>

namespace {

// As Firebird 3 prints them: a stamp, a table that is fine, one whose record is damaged, one held by a
// writer past the lock timeout, one the server gave up on (a record of a transaction past the next one:
// it stops without an error and still prints its last line).
const QString ok = "17:06:29.45 Relation 129 (T2) ", okEnd = "17:06:29.49 Relation 129 (T2) is ok ";
const QStringList start{"17:06:29.45 Validation started ", " "},
    damaged{"17:06:29.45 Relation 128 (T1) ",
            "17:06:29.45   process pointer page    0 of    1 ",
            "17:06:29.45 Error: Record 506 is wrong length ",
            "17:06:29.47 Index 1 (RDB$PRIMARY1) ",
            "17:06:29.47 Warning: Relation has 1 orphan backversions {0 in use} ",
            "17:06:29.47 Relation 128 (T1) : 1 ERRORS found "},
    busy{"17:06:43.46 Relation 130 (T3) ", "17:06:45.02 Acquire relation lock failed ",
         "17:06:45.02 Relation 130 (T3) : 1 ERRORS found "},
    abandoned{"19:47:32.80 Relation 128 (T1) ", "19:47:32.81   process pointer page    0 of    1 "},
    end{" ", "17:06:29.49 Validation finished "};

} // namespace

TEST(OnlineValidation, ReadsWhatEachTableGot) {
    struct Case {
        const char* name;
        QStringList lines;
        QStringList ok, damaged, busy, unfinished;
        bool finished, clean;
    } cases[] = {
        {"all fine", start + QStringList{ok, okEnd} + end, {"T2"}, {}, {}, {}, true, true},
        {"a damaged table",
         start + damaged + QStringList{ok, okEnd} + end,
         {"T2"},
         {"T1"},
         {},
         {},
         true,
         false},
        {"a table held by a writer", start + busy + end, {}, {}, {"T3"}, {}, true, false},
        {"both", start + busy + damaged + end, {}, {"T1"}, {"T3"}, {}, true, false},
        {"a warning alone",
         start + QStringList{ok, "Warning: Relation has 1 orphan backversions", okEnd} + end,
         {"T2"},
         {},
         {},
         {},
         true,
         true},
        {"an error outside any table",
         start + QStringList{ok, okEnd, "Error: Page 12 wrong type"} + end,
         {"T2"},
         {"Error: Page 12 wrong type"},
         {},
         {},
         true,
         false},
        // The server gave up inside T1: no error, its last line all the same, T2 never read.
        {"given up", start + abandoned + end, {}, {}, {}, {"T1"}, true, false},
        {"given up after a table",
         start + QStringList{ok, okEnd} + abandoned + end,
         {"T2"},
         {},
         {},
         {"T1"},
         true,
         false},
        {"given up, then the next table",
         start + abandoned + QStringList{ok, okEnd} + end,
         {"T2"},
         {},
         {},
         {"T1"},
         true,
         false},
        // Only the closing line of the table it began closes it.
        {"closed by another table's line",
         start + abandoned + QStringList{okEnd} + end,
         {},
         {},
         {},
         {"T1"},
         true,
         false},
        {"no table at all", start + end, {}, {}, {}, {}, true, false},
        // Its summary never came: the error line is enough.
        {"cut after an error", start + damaged.mid(0, 3), {}, {"T1"}, {}, {"T1"}, false, false},
        {"cut between tables", start + QStringList{ok, okEnd}, {"T2"}, {}, {}, {}, false, false},
        {"without stamps",
         QStringList{"Relation 128 (T (1)) ", "Error: Record 1 is wrong length",
                     "Relation 128 (T (1)) : 1 ERRORS found", "Relation 129 (T) ", "Relation 129 (T) is ok",
                     "Validation finished"},
         {"T"},
         {"T (1)"},
         {},
         {},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TOnlineValidation v = ReadOnlineValidation(c.lines);
        EXPECT_TRUE(v.Ran);
        EXPECT_EQ(v.Ok, c.ok);
        EXPECT_EQ(v.Damaged, c.damaged);
        EXPECT_EQ(v.Busy, c.busy);
        EXPECT_EQ(v.Unfinished, c.unfinished);
        EXPECT_EQ(v.Finished, c.finished);
        EXPECT_EQ(v.Clean(), c.clean);
    }
    EXPECT_FALSE(TOnlineValidation().Clean()) << "a validation that did not run is not clean";
}
