#pragma once

#include "CycleJournal.h"
#include "CycleSettings.h"

#include <QString>
#include <QStringList>

#include <vector>

// A dossier of the settings, as the search for the journals left open sees it.
struct TJournalDossier {
    QString Dossier;
    QString DataBase;     // resolved; empty when the dossier has none
    QString JournalIndex; // the index its journal is opened in
};

// The journals a start repairs, and why an index could not be read.
struct TOpenJournals {
    std::vector<TJournalIndex::TEntry> Entries;
    QStringList Warnings;
};

// The journals to repair at start: the entries of `journalIndex` and of `earlierIndex` (another state
// folder's, when it exists), an entry whose journal is gone taken out of its index; then a journal of a
// dossier found in the journals' folder or, by earlier versions, beside its database. A dossier's journal
// that only waits for its archive is left to the dossier's next attempt.
TOpenJournals OpenJournals(const QString& journalIndex, const QString& earlierIndex,
                           const std::vector<TJournalDossier>& dossiers);

// The dossier's `cycle` made fit to repair the journal of `entry`: the index's database when the settings
// give none, and the index the journal was opened in when that is `earlierIndex`.
void ForJournalRepair(TCycleSettings& cycle, const TJournalIndex::TEntry& entry, const QString& earlierIndex);
