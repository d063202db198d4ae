/*
 * Binds one dossier's settings, ledger and clock to the copying of its archives off the machine.
 * The constructor prepares two descriptions of what to copy, one for night archives and one for
 * restore points, which differ in how names are matched, dated and retained. A send gathers the
 * local names oldest first and checks that the archive just stored is among them before the copy
 * runs. In the other direction, a listing finds the newest counted archive, and a download is
 * accepted only after checks against the listing and the ledger.
 */
#include "DossierOffsite.h"

#include <QFileInfo>

#include <algorithm>

// `log` is moved into FLog, so the ledger is given the member and not the emptied parameter.
// Members are initialised in the order of their declaration: FLog and FPlace must be declared
// before FLedger and FCopy, which use them.
TDossierOffsite::TDossierOffsite(const TCycleSettings& settings, const QDateTime& now, TLineSink log)
    : FSettings(settings), FLog(std::move(log)), FPlace(ArchivePlaceOf(settings)),
      FLedger(settings.ArchiveLedger, settings.BACKUP_PASSWORD, FLog),
      FCopy(FPlace.Destination, settings.Offsite.RCLONE_CONFIG, settings.Offsite.GARDER) {
    FCopy.SetRetention(settings.Offsite.Retention, now);
    FNow = now;
    FArchives.BackupDir = FPlace.BackupDirectory;
    FArchives.Owner =
        OwnerAtDestination(FArchives.BackupDir, settings.DataBase, FLedger, settings.DestinationShared);
    FArchives.Dated = ArchiveNameTime;
    // Copied once the folder and the owner test are set, so points share both; a field set on
    // FArchives after this line would not reach them.
    FPoints = FArchives;
    FPoints.Dated = [](const QString& name) {
        const std::optional<TArchiveName> a = TArchiveName::Parse(name);
        return a ? a->Time : QDateTime();
    };
    FPoints.Pattern = TArchiveName::PointsPattern();
    // `now` and the days are captured by value because the function outlives the constructor's
    // parameters.
    FPoints.Keep = [now, days = settings.Offsite.GARDER_POINTS_JOURS](const QStringList& oldestFirst) {
        std::vector<TPointTime> points;
        for (const QString& name : oldestFirst) {
            const std::optional<TArchiveName> a = TArchiveName::Parse(name);
            // A name that does not parse still gets an empty entry, so that the results line up
            // one for one with the names received.
            points.push_back(a ? TPointTime{a->Time, a->Base} : TPointTime{});
        }
        return RetainPoints(now, points, days);
    };
}

TOffsiteResult TDossierOffsite::Send(const QString& stored, const std::atomic<bool>* cancel) {
    QStringList local;
    const std::vector<TArchiveEntry> listed =
        ListArchives(FPlace.BackupDirectory, FSettings.DataBase, FLedger);
    // ListArchives gives the newest first; walking it backwards gives the oldest first. The
    // ownership test is the one the local pruning uses.
    for (auto a = listed.rbegin(); a != listed.rend(); ++a)
        if (CountedAsDossiers(a->Owner, FSettings.BackupDirShared))
            local << QFileInfo(a->Path).fileName();
    return Sent(FArchives, local, stored, cancel);
}

TOffsiteResult TDossierOffsite::SendPoints(const QString& stored, const std::atomic<bool>* cancel) {
    QStringList local;
    // Used for its ordered list of the dossier's points alone: Kept is not looked at, so a point
    // due for local deletion is still in the list.
    const std::vector<TPlannedArchive> points = PlanPointPruning(
        FPlace.BackupDirectory, FSettings.GARDER_POINTS_JOURS,
        CountedPoints(FPlace.BackupDirectory, FSettings.DataBase, FLedger, FSettings.BackupDirShared), FNow);
    for (const TPlannedArchive& p : points)
        local << p.File.FileName;
    return Sent(FPoints, local, stored, cancel);
}

// `archives` is taken by value: the local names go into this copy, and the prepared descriptions
// stay as the constructor left them.
TOffsiteResult TDossierOffsite::Sent(TOffsiteArchives archives, const QStringList& local,
                                     const QString& stored, const std::atomic<bool>* cancel) {
    archives.Local = local;
    // An archive just stored but absent from the dossier's own list fails the send before anything
    // is copied, rather than letting a run without it pass for a success. An empty `stored` skips
    // the check.
    if (!stored.isEmpty() && !archives.Local.contains(QFileInfo(stored).fileName())) {
        const QString why = QStringLiteral("l'archive %1 n'est pas parmi celles du dossier dans %2")
                                .arg(stored, FPlace.BackupDirectory);
        FLog(QStringLiteral("Copie externe en échec : ") + why);
        TOffsiteResult missing;
        missing.Reason = why;
        return missing;
    }
    // Set at each send, null included, so that a flag from an earlier send is not consulted again.
    FCopy.SetCancel(cancel);
    return FCopy.Run(archives, FLog);
}

bool TDossierOffsite::List(std::vector<TRemoteArchive>& there, QString& reason) {
    return FCopy.ListDestination(FArchives, there, reason, FLog);
}

bool TDossierOffsite::ListPoints(std::vector<TRemoteArchive>& there, QString& reason) {
    return FCopy.ListDestination(FPoints, there, reason, FLog);
}

std::optional<TRemoteArchive> TDossierOffsite::Newest(QString& reason) {
    std::vector<TRemoteArchive> there;
    if (!List(there, reason)) {
        reason = QStringLiteral("destination %1 illisible : %2").arg(FPlace.Destination, reason);
        return std::nullopt;
    }
    // The listing is oldest first, so the first counted archive met from the end is the newest;
    // those not counted as the dossier's are passed over.
    const auto newest =
        std::find_if(there.rbegin(), there.rend(), [](const TRemoteArchive& a) { return a.Counted(); });
    if (newest == there.rend()) {
        reason = QStringLiteral("aucune archive du dossier à la destination ") + FPlace.Destination;
        return std::nullopt;
    }
    return *newest;
}

bool TDossierOffsite::Fetch(const TRemoteArchive& archive, const QString& to, QString& reason) {
    if (!FCopy.Fetch(archive.Name, to, reason, FLog)) {
        reason = QStringLiteral("téléchargement de %1 depuis %2 impossible : %3")
                     .arg(archive.Name, FPlace.Destination, reason);
        return false;
    }
    // Compared before the ledger is asked, since the ledger finds an archive by name and size:
    // past this point, the size looked up is also that of the downloaded file.
    if (QFileInfo(to).size() != archive.Size) {
        reason = QStringLiteral("l'archive téléchargée n'a pas la taille de celle de la destination : ") +
                 archive.Name;
        return false;
    }
    const std::optional<TArchiveIdentity> known = FLedger.Known(archive.Name, archive.Size);
    // Entered by an earlier version, or only read from the backup folder: its size is all that is known.
    if (!known || known->Sha256.isEmpty())
        return true;
    QString error;
    const QByteArray fetched = FileSha256(to, error);
    // An empty hash means the file could not be read, which is reported apart from a content that
    // differs.
    if (fetched.isEmpty()) {
        reason = QStringLiteral("archive téléchargée %1 illisible : %2").arg(to, error);
        return false;
    }
    if (fetched == known->Sha256)
        return true;
    reason =
        QStringLiteral("l'archive %1 de la destination %2 a le nom et la taille de celle que le programme a "
                       "rangée, mais pas son contenu (SHA-256 différent) : elle a été remplacée, elle "
                       "n'est pas restaurée")
            .arg(archive.Name, FPlace.Destination);
    return false;
}
