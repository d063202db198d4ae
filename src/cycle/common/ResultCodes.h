#pragma once

#include <QtGlobal>

// The backup/restore cycle's result codes, left in ReturnValue and kept as LASTRESULT in the settings
// file: their values never change.
enum class TCycleResult : qint32 {
    Ok = 0,
    GuidNotFound = 1,
    NotEnoughSpace = 2,
    ShutdownFailed = 3,
    RenameFailed = 4,
    ValidationFailed = 5,
    BackupFailed = 6,
    RestoreFailed = 7,
    GFixFailed = 8,
    CheckFailed = 9,
    RestartFailed = 10,
    ExceptionCaught = 11,
    ExceptionEscaped = 12,
    ServiceStopFailed = 13,
    ServiceRestartFailed = 14,
    DatabaseMissing = 15,
    WorkFilePresent = 16,
    ArchiveFailed = 17,
    Interrupted = 18,        // an attempt killed half-way, repaired by the next start
    RecoveryIncomplete = 19, // an attempt killed half-way whose repair could not be finished
    OwnerNotCycleUser = 20,  // the restore would give the database to the cycle's account
};

// The maintenance thread's own table: the same numbers mean other things there.
enum class TGFixResult : qint32 {
    Ok = 0,
    ShutdownFailed = 1,
    ValidationFailed = 2,
    GFixFailed = 3,
    RestartFailed = 4,
    ExceptionCaught = 5,
    ExceptionEscaped = 6,
};

constexpr qint32 Code(TCycleResult r) {
    return static_cast<qint32>(r);
}
constexpr qint32 Code(TGFixResult r) {
    return static_cast<qint32>(r);
}
