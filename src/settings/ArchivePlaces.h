#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// Where one dossier's archives go, as resolved for its database.
struct TArchivePlace {
    QString Dossier;
    QString BackupDirectory; // with its trailing separator
    QString Destination;     // off-site, "<DOSSIER>" replaced; empty without a copy
};

// The dossiers that keep their archives in the same place as another dossier, and what to tell the
// administrator about it: one warning per shared place, naming the dossiers and the place.
struct TArchiveSharing {
    QSet<QString> BackupDirShared;
    QSet<QString> DestinationShared;
    QStringList Warnings;
};

TArchiveSharing SharedArchivePlaces(const std::vector<TArchivePlace>& places);
