#include "OpenJournals.h"

#include <QFileInfo>

#include <algorithm>

TOpenJournals OpenJournals(const QString& journalIndex, const QString& earlierIndex,
                           const std::vector<TJournalDossier>& dossiers) {
    TOpenJournals open;
    std::vector<TJournalIndex::TEntry>& found = open.Entries;
    const auto listed = [&found](const QString& journal) {
        return std::any_of(found.begin(), found.end(),
                           [&](const TJournalIndex::TEntry& e) { return e.Journal == journal; });
    };
    for (const QString& indexFile : {journalIndex, earlierIndex}) {
        if (indexFile.isEmpty() || (indexFile != journalIndex && !QFileInfo::exists(indexFile)))
            continue;
        try {
            TJournalIndex index(indexFile);
            for (const TJournalIndex::TEntry& e : index.Entries()) {
                // Left by a kill between a journal's removal and its entry's.
                if (!QFileInfo::exists(e.Journal))
                    index.Remove(e.Journal);
                else if (!listed(e.Journal))
                    found.push_back(e);
            }
        } catch (const Exception& e) {
            open.Warnings << e.Message();
        }
    }
    // A journal whose entry could not be written is still found in the journals' folder; one of an earlier
    // version beside its database. Whether it may be acted on is the repair's to tell.
    for (const TJournalDossier& d : dossiers) {
        if (d.DataBase.isEmpty())
            continue;
        for (const QString& journal : JournalPaths(d.JournalIndex, d.DataBase))
            if (QFileInfo(journal).exists() && !listed(journal))
                found.push_back({d.Dossier, d.DataBase, journal, QString()});
    }
    // An archive left over by a dossier's last attempt is finished by its next one, not at start.
    const auto pending = [&dossiers](const TJournalIndex::TEntry& e) {
        const auto d = std::find_if(dossiers.begin(), dossiers.end(),
                                    [&e](const TJournalDossier& x) { return x.Dossier == e.Dossier; });
        if (d == dossiers.end() || d->DataBase.isEmpty())
            return false;
        if (JournalPath(d->JournalIndex, d->DataBase) != e.Journal &&
            LegacyJournalPath(d->DataBase) != e.Journal)
            return false;
        try {
            const auto j = LoadOwnJournal(e.Journal, d->JournalIndex);
            return j && j->ArchivePending;
        } catch (const Exception&) {
            return false; // the recovery says what is wrong with it
        }
    };
    found.erase(std::remove_if(found.begin(), found.end(), pending), found.end());
    return open;
}

void ForJournalRepair(TCycleSettings& cycle, const TJournalIndex::TEntry& entry,
                      const QString& earlierIndex) {
    if (cycle.DataBase.isEmpty()) {
        // The index's own word: the program wrote it.
        cycle.DataBase = entry.DataBase;
        cycle.DataBaseLink.clear();
        cycle.DataBaseRefused.clear();
    }
    // Closed in the index it was opened in, which gives what it may touch.
    if (!earlierIndex.isEmpty() &&
        std::any_of(std::begin(WorkKinds), std::end(WorkKinds), [&](TWorkKind kind) {
            return JournalPath(earlierIndex, entry.DataBase, kind) == entry.Journal;
        }))
        cycle.JournalIndex = earlierIndex;
}
