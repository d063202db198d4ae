#pragma once

#include "ArchiveCatalog.h"
#include "CycleSettings.h"
#include "OffsiteCopy.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// An archive of the dossier as the program knows it: in its backup folder, at its destination, or both.
struct TKnownArchive {
    TArchiveName Name;
    QString FileName;
    qint64 Size = 0;                      // here, else at the destination
    QString Local;                        // its path in the backup folder; empty when it is not there
    std::optional<TRemoteArchive> Remote; // at the destination, counted as the dossier's
    unsigned KeptHere = KeptNot;          // what the backup folder's pruning does with it, when it is there
};

// The dossier's restore points of its backup folder and of `there` (the destination's, as ListPoints gives
// them), one entry per point, newest first; those here with what GARDER_POINTS_JOURS does with them as of
// `now`. What is not the dossier's, here or there, is left out.
std::vector<TKnownArchive> KnownPoints(const TCycleSettings& settings, TArchiveLedger& ledger,
                                       const std::vector<TRemoteArchive>& there, const QDateTime& now);
// The dossier's night archives the same way, from its backup folder and `there` (as List gives them).
std::vector<TKnownArchive> KnownNights(const TCycleSettings& settings, TArchiveLedger& ledger,
                                       const std::vector<TRemoteArchive>& there);

// What brings the dossier back: a night's archive alone, or a restore point's chain, its full point first.
struct TRestoreChoice {
    std::vector<TKnownArchive> Chain;
    QString Refusal; // why there is none, in French
    bool Point() const { return !Chain.empty() && Chain.back().Name.Kind != TArchiveKind::Night; }
};
// The chain of `point` among `points`: itself when it is a full point, else the full point it was taken
// against, then itself; a refusal naming them when that full point is nowhere.
TRestoreChoice PointChain(const std::vector<TKnownArchive>& points, const TKnownArchive& point);
// What brings the dossier back to the minute `moment` (counted whole): the newest point taken by then, or the
// night's archive of that time when it was made after that point.
TRestoreChoice ChooseRestore(const std::vector<TKnownArchive>& nights,
                             const std::vector<TKnownArchive>& points, const QDateTime& moment);
