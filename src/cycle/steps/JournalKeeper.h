#pragma once

#include "CycleJournal.h"
#include "CycleOperations.h"

// One piece of work's journal: what it says, where it is, and whether it was written yet. Written before
// each change it names, so that a run killed at any point is repaired from it.
class TJournalKeeper {
public:
    explicit TJournalKeeper(ICycleOperations& ops, QString path = {}) : FOps(&ops), FPath(std::move(path)) {}

    void SetPath(const QString& path) { FPath = path; }
    const QString& Path() const { return FPath; }
    bool Written() const { return FWritten; }

    // The journal at `stage`, on the disk before the work goes on.
    void Write(TJournalStage stage) {
        J.Stage = stage;
        FOps->SaveJournal(FPath, J);
        FWritten = true;
    }
    // Written again at the stage it is at, once something else in it changed.
    void Rewrite() { Write(J.Stage); }

    TCycleJournal J;

private:
    ICycleOperations* FOps;
    QString FPath;
    bool FWritten = false;
};
