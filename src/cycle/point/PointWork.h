#pragma once

#include "CycleOperations.h"
#include "CycleSettings.h"
#include "JournalKeeper.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What a restore point left.
struct TPointOutcome {
    bool Ok = false;
    int Level = -1;  // 0: every page; 1: those changed since the level 0
    QDateTime Time;  // when the server began its copy: the moment the point brings back
    QString Archive; // stored in the backup directory
    QString Error;   // why not, in French
};

// One restore point of a dossier's database while it serves. The server copies the database's pages beside
// it: every page when no full point of this very database file is kept (the night's restore, or a swap by
// RESTORE, made a new file), else those changed since that full point. The copy is taken into the work
// folder, archived with a control file as the night's backup is, tested, stored and the older points
// pruned. Journaled from before the copy on: a point cut short (the program or the server killed, a full
// disk, 7-Zip failing) is repaired by the next point, the night, RECOVER or the next start, its files
// removed and the database unlocked, every page written meanwhile kept. The database is never stopped nor
// moved, its service never touched.
class TPointWork {
public:
    TPointWork(TCycleSettings settings, ICycleOperations& ops, ICycleObserver& observer);

    TPointOutcome Run();
    // Only repairs what a point cut short left, by its journal at `journal`; true when nothing is left.
    bool Repair(const QString& journal);

private:
    // The full point this database file's changes can be taken against; none when a new chain begins.
    struct TBase {
        QDateTime Time;
        QString Guid;
    };
    std::optional<TBase> ChainBase();
    void Steps();
    // The point of level 1 against `base`, or 0 without one. False, nothing left of it, when the level 1
    // cannot be chained to `base` (the server took it against another copy, or has none in its history):
    // a full point is taken instead. Raises EPointFailed when it fails otherwise.
    bool Take(const std::optional<TBase>& base);
    // The journal of a point cut short, repaired before anything else; false when it stays.
    bool RepairLeft();
    void Fail(const QString& why);

    TCycleSettings FSettings;
    ICycleOperations& FOps;
    ICycleObserver& FObserver;
    TJournalKeeper FJournal;
    TPointOutcome FOutcome;
    QString FD;
    QString FFileId; // the database file's identity now
    int FPageSize = 0;
};
