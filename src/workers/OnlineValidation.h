#pragma once

#include <QString>
#include <QStringList>

// What the services manager's online validation of a live database found. It checks every user table and
// its indices while the application goes on; it reports what it finds as lines, not as an error.
struct TOnlineValidation {
    // The sweep and the validation ran to their end; false when the server refused one (its reason logged).
    bool Ran = false;
    bool Finished = false; // the server's closing line was read
    QStringList Damaged;   // tables (or, outside any table, the error lines) with errors
    QStringList Busy;      // tables it could not lock within the timeout, left unchecked
    // Nothing left to check with the database offline.
    bool Clean() const { return Ran && Finished && Damaged.isEmpty() && Busy.isEmpty(); }
};

// Reads the lines the online validation printed ("Relation 128 (T) : 1 ERRORS found", "Error: ...",
// "Acquire relation lock failed", "Validation finished"), each with or without its time stamp.
TOnlineValidation ReadOnlineValidation(const QStringList& lines);
