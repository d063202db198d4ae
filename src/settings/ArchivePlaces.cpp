/*
 * Finds the dossiers that share a backup folder or an off-site destination and words a warning for
 * each shared place. Both kinds go through the same grouping, which differs only in the field read
 * and in how a place is normalised before comparison. Sharing is reported, not refused.
 */
#include "ArchivePlaces.h"

#include <QDir>
#include <QMap>

#include <functional>

namespace {

// The dossiers of each place named by more than one, in the order of `places`.
QMap<QString, QStringList> Shared(const std::vector<TArchivePlace>& places, QString TArchivePlace::*place,
                                  const std::function<QString(const QString&)>& key) {
    // The map sorts by normalised place, so the warnings come out in that order; an empty place is
    // not grouped.
    QMap<QString, QStringList> dossiers;
    for (const TArchivePlace& p : places)
        if (!(p.*place).isEmpty())
            dossiers[key(p.*place)] << p.Dossier;
    // erase() returns the next entry, so the loop must not advance again after it.
    for (auto it = dossiers.begin(); it != dossiers.end();)
        it = it->size() > 1 ? std::next(it) : dossiers.erase(it);
    return dossiers;
}

// A, B and C give "A, B et C". The list must not be empty; the grouping above leaves two names or
// more.
QString Names(const QStringList& dossiers) {
    return dossiers.mid(0, dossiers.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" et ") +
           dossiers.last();
}

} // namespace

TArchiveSharing SharedArchivePlaces(const std::vector<TArchivePlace>& places) {
    TArchiveSharing s;
    // "/srv/a", "/srv/a/" and "/srv/b/../a" all become "/srv/a/".
    const auto folder = [](const QString& dir) { return QDir::cleanPath(dir) + QLatin1Char('/'); };
    // Only one trailing slash is ignored; the rest must match character for character.
    const auto destination = [](const QString& d) { return d.endsWith(QLatin1Char('/')) ? d.chopped(1) : d; };
    const QMap<QString, QStringList> dirs = Shared(places, &TArchivePlace::BackupDirectory, folder);
    for (auto it = dirs.begin(); it != dirs.end(); ++it) {
        for (const QString& d : it.value())
            s.BackupDirShared.insert(d);
        s.Warnings << QStringLiteral(
                          "Les dossiers %1 gardent leurs archives dans le même répertoire %2 : chacun "
                          "n'y compte, n'y copie et n'y supprime que les siennes, reconnues à leur "
                          "fichier de contrôle.")
                          .arg(Names(it.value()), it.key());
    }
    const QMap<QString, QStringList> remote = Shared(places, &TArchivePlace::Destination, destination);
    for (auto it = remote.begin(); it != remote.end(); ++it) {
        for (const QString& d : it.value())
            s.DestinationShared.insert(d);
        s.Warnings << QStringLiteral("Les dossiers %1 copient leurs archives vers la même destination %2 : "
                                     "chacun n'y compte et n'y supprime que les siennes.")
                          .arg(Names(it.value()), it.key());
    }
    return s;
}
