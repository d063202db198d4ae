#pragma once

#include <QString>
#include <QStringList>

// What the services manager's online validation of a live database found. It checks every user table and
// its indices while the application goes on; it reports what it finds as lines, not as an error. When it
// meets what it cannot handle (a record of a transaction past the next one, say) it gives up without an
// error and still prints its closing line: only a closing line per table shows that the table was read.
struct TOnlineValidation {
    // The sweep and the validation ran to their end; false when the server refused one (its reason logged).
    bool Ran = false;
    bool Finished = false;  // its last line was read, which it prints even when it gave up
    QStringList Ok;         // tables read to their end without error
    QStringList Damaged;    // tables (or, outside any table, the error lines) with errors
    QStringList Busy;       // tables it could not lock within the timeout, left unchecked
    QStringList Unfinished; // tables it began and never closed: it gave up there, the rest went unchecked
    // Nothing left to check with the database offline.
    bool Clean() const {
        return Ran && Finished && !Ok.isEmpty() && Damaged.isEmpty() && Busy.isEmpty() &&
               Unfinished.isEmpty();
    }
};

// Reads the lines the online validation printed ("Relation 128 (T)", "Relation 128 (T) is ok",
// "Relation 128 (T) : 1 ERRORS found", "Error: ...", "Acquire relation lock failed", "Validation
// finished"), each with or without its time stamp.
TOnlineValidation ReadOnlineValidation(const QStringList& lines);
