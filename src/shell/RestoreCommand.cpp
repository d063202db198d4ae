/*
 * Turns the command lines ARCHIVES, RESTORE and EXERCICE into listings, restores and drills, and
 * builds the row texts for the window's list of the same archives and points. Each command checks
 * its arguments and the settings file first, and answers an error in either with exit code 2
 * before any work starts. The listing runs in the calling thread and judges retention against one
 * moment. The restore and the drill are handed to RunToEnd as worker threads, with a callback that
 * reports or records the outcome.
 */
#include "RestoreCommand.h"

#include "ArchivePlan.h"
#include "ArchiveRestore.h"
#include "ArchiveRotation.h"
#include "AttemptRecorder.h"
#include "Clock.h"
#include "ConsoleLine.h"
#include "ConsoleView.h"
#include "DossierTableModel.h"
#include "LoadSettings.h"
#include "RestoreDrill.h"
#include "RunToEnd.h"
#include "TArchiveRestoreThread.h"

#include "ProcessSignals.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>

#include <functional>
#include <optional>

namespace {

// The dossier's section, as the settings give it; the reason in `error` when it cannot be used.
std::optional<TDossierSettings> LoadDossier(const QString& settingsPath, const QString& dossier,
                                            QString& error) {
    // An exception from LoadSettings ends in the catch below and gives the same empty result and
    // reason as the refusals here, so callers have one thing to test.
    try {
        const TSettings settings = LoadSettings(settingsPath, TFormatSettings::System());
        // Points into `settings`, which dies with this block: hence the copy returned at the end.
        const TDossierSettings* d = settings.Dossier(dossier);
        if (!d) {
            error = QStringLiteral("Dossier inconnu dans %1 : %2").arg(settingsPath, dossier);
            return std::nullopt;
        }
        if (d->Row.IBFILE.isEmpty()) {
            error =
                QStringLiteral("Le dossier %1 n'a pas de base (IBFILE) dans %2").arg(dossier, settingsPath);
            return std::nullopt;
        }
        // DataBaseRefused carries the reason itself; empty, it means that the database may be
        // used.
        if (!d->Cycle.DataBaseRefused.isEmpty()) {
            error = d->Cycle.DataBaseRefused;
            return std::nullopt;
        }
        return *d;
    } catch (const Exception& e) {
        error = e.Message();
        return std::nullopt;
    }
}

// Serves as the callback through which the ledger and the archive list report, so that their lines
// carry the program's name.
void SayInJournal(const QString& line) {
    SayLine(QStringLiteral("Quillon : ") + line);
}

// The traditional format divides by powers of 1024: 5,000,000 bytes read as 4.8 MB, not 5.0. The
// unit and the decimal sign follow the system's locale.
QString ArchiveSizeText(qint64 bytes) {
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// An invalid moment gives an empty text, which ShowPoints pads to a blank column. A valid one
// takes 19 characters.
QString DateText(const QDateTime& when) {
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// What the destination's pruning does with one of its files named like the dossier's.
QString RemoteVerdictText(const TRemoteArchive& a) {
    // `Kept` is read for a counted file alone. The two other wordings separate a file whose owner
    // could not be established from one that belongs elsewhere.
    return a.Counted()                        ? PruningVerdictText(a.Kept)
           : a.Owner == TRemoteOwner::Unknown ? QStringLiteral("non comptée (inconnue)")
                                              : QStringLiteral("non comptée (pas du dossier)");
}

// What the destination holds and what its pruning will do, as rclone lists it; false when it cannot be read.
bool ShowDestination(const TCycleSettings& cycle, const QDateTime& now) {
    // Said before the listing is asked for, so that an error below comes under the name of the
    // destination it concerns.
    SayLine(
        QStringLiteral("Destination %1 (%2) :")
            .arg(ArchivePlaceOf(cycle).Destination,
                 RetentionRuleText(cycle.Offsite.Retention, QStringLiteral("GARDER"), cycle.Offsite.GARDER)));
    const TDestinationListing there = ListDossierDestination(cycle, now);
    if (!there.Read) {
        SayLine(QStringLiteral("Erreur : destination illisible : ") + there.Reason);
        return false;
    }
    if (there.Archives.empty())
        SayLine(QStringLiteral("Aucune archive à la destination"));
    // Walks the listing backwards, its last entry first. Padding the size to 9 and the verdict to
    // 30 keeps the names aligned; the longest "non comptée" wording takes 28.
    for (auto a = there.Archives.rbegin(); a != there.Archives.rend(); ++a)
        SayLine(QStringLiteral("%1  %2  %3  %4")
                    .arg(DateText(ArchiveNameTime(a->Name)), ArchiveSizeText(a->Size).rightJustified(9),
                         RemoteVerdictText(*a).leftJustified(30), a->Name));
    return true;
}

// The dossier's restore points, where each is and what keeps it there; false when the destination cannot be
// read.
bool ShowPoints(const TCycleSettings& cycle, const QDateTime& now) {
    const std::optional<TPointListing> listing = ListDossierPoints(cycle, now);
    // No listing at all means there is nothing to show, which is not a failure and leaves the exit
    // code alone.
    if (!listing)
        return true;
    const TArchivePlace place = ArchivePlaceOf(cycle);
    QString rules = QStringLiteral("GARDER_POINTS_JOURS=%1").arg(cycle.GARDER_POINTS_JOURS);
    if (cycle.Offsite.Enabled())
        rules += QStringLiteral(" ; à la destination %1 : GARDER_POINTS_JOURS=%2")
                     .arg(place.Destination)
                     .arg(cycle.Offsite.GARDER_POINTS_JOURS);
    SayLine(QStringLiteral("Points de restauration de %1 (%2) :").arg(place.BackupDirectory, rules));
    // An unreadable destination does not end the display: the points that are known are still
    // printed, and the value returned at the end carries the failure.
    if (!listing->Read)
        SayLine(QStringLiteral("Erreur : destination illisible : ") + listing->Reason);
    if (listing->Points.empty())
        SayLine(QStringLiteral("Aucun point de restauration"));
    // Serves both loops below: points whose name is already parsed, and destination files whose
    // name may not parse. Without a name the date column is 19 blanks and the level is "?".
    const auto row = [](const std::optional<TArchiveName>& name, qint64 size, const QString& where,
                        const QString& file) {
        // A point of changes is level 1 and its line ends with the date of the full point it
        // builds on; a parsed name of another kind is level 0 and has no such ending.
        const bool change = name && name->Kind == TArchiveKind::PointChange;
        SayLine(QStringLiteral("%1  niveau %2  %3  %4  %5%6")
                    .arg(DateText(name ? name->Time : QDateTime()).leftJustified(19),
                         !name    ? QStringLiteral("?")
                         : change ? QStringLiteral("1")
                                  : QStringLiteral("0"),
                         ArchiveSizeText(size).rightJustified(9), where.leftJustified(60), file,
                         change ? QStringLiteral("  (base : point complet du %1)").arg(DateText(name->Base))
                                : QString()));
    };
    // A point held in both places gets both reasons on one line, as in "ici (...), destination
    // (...)", because each side prunes by its own rule.
    for (const TKnownArchive& p : listing->Points) {
        QStringList where;
        if (!p.Local.isEmpty())
            where << QStringLiteral("ici (%1)").arg(PruningVerdictText(p.KeptHere));
        if (p.Remote)
            where << QStringLiteral("destination (%1)").arg(RemoteVerdictText(*p.Remote));
        // The path of the local copy is preferred, being what RESTORE can take as its archive; a
        // point held only at the destination shows its bare file name.
        row(p.Name, p.Size, where.join(QStringLiteral(", ")), p.Local.isEmpty() ? p.FileName : p.Local);
    }
    for (const TRemoteArchive& a : listing->NotCounted)
        row(TArchiveName::Parse(a.Name), a.Size, QStringLiteral("destination (%1)").arg(RemoteVerdictText(a)),
            a.Name);
    return listing->Read;
}

} // namespace

std::vector<TArchiveEntry> DossierArchives(const TDossierRow& row, const TCycleSettings& settings) {
    return ListDossierArchives(settings, row.LASTARCHIVE, SayInJournal);
}

// Gives three texts in the same order as PointRowTexts, so that archives and points fit the same
// columns.
QStringList ArchiveRowTexts(const TArchiveEntry& archive, const TFormatSettings& formats) {
    return {TableDateTimeText(archive.Date, formats), ArchiveSizeText(archive.Size), OwnerText(archive)};
}

std::vector<TKnownArchive> DossierLocalPoints(const TCycleSettings& settings) {
    TArchiveLedger ledger(settings.ArchiveLedger, settings.BACKUP_PASSWORD, SayInJournal);
    return KnownPoints(settings, ledger, {}, Clock::currentDateTime());
}

// A kind other than PointFull is worded as changes, and then `Base` must hold the time of the full
// point.
QStringList PointRowTexts(const TKnownArchive& point, const TFormatSettings& formats) {
    return {TableDateTimeText(point.Name.Time, formats), ArchiveSizeText(point.Size),
            point.Name.Kind == TArchiveKind::PointFull
                ? QStringLiteral("point de restauration complet")
                : QStringLiteral("point de restauration (changements depuis le point complet du %1)")
                      .arg(TableDateTimeText(point.Name.Base, formats))};
}

int RunArchivesCommand(const QStringList& arguments, const QString& settingsPath) {
    // The program, the command word and the dossier make three; a fourth argument is refused
    // rather than ignored.
    if (arguments.size() != 3) {
        SayLine(QStringLiteral("Usage : quillon ARCHIVES <DOSSIER>"));
        return 2;
    }
    QString error;
    const std::optional<TDossierSettings> c = LoadDossier(settingsPath, arguments[2], error);
    if (!c) {
        SayLine(QStringLiteral("Erreur : ") + error);
        return 2;
    }
    const TCycleSettings& cycle = c->Cycle;
    const QString backupDir = BackupDirectory(cycle.BACKUP_DIR, cycle.DataBase);
    const std::vector<TArchiveEntry> archives = DossierArchives(c->Row, cycle);
    // An empty folder is no error: the destination and the restore points are still shown after
    // it.
    if (archives.empty())
        SayLine(QStringLiteral("Aucune archive pour le dossier %1 dans %2").arg(c->Row.DOSSIER, backupDir));
    // One moment serves the plan, the destination and the points. Read again for each, the clock
    // could cross a retention limit in between and make the three lists disagree.
    const QDateTime now = Clock::currentDateTime();
    TArchiveLedger ledger(cycle.ArchiveLedger, cycle.BACKUP_PASSWORD, SayInJournal);
    // The plan has an entry for each archive, in the same order: the loop below reads both with
    // the same index, so neither may be sorted or filtered in between.
    const std::vector<TArchivePlan> plan = PlanDossierArchives(cycle, archives, ledger, now);
    SayLine(QStringLiteral("Archives de %1 (%2) :")
                .arg(backupDir,
                     RetentionRuleText(cycle.Retention, QStringLiteral("BACKUP_MAX"), cycle.BACKUP_MAX)));
    for (size_t i = 0; i < archives.size(); ++i) {
        const TArchiveEntry& a = archives[i];
        // Whose it is last: another database's path, or 7-Zip's words, may be long.
        const QString owner = a.Owner == TArchiveOwner::Other     ? QStringLiteral("autre base")
                              : a.Owner == TArchiveOwner::Unknown ? QStringLiteral("illisible")
                                                                  : OwnerText(a);
        const QString detail = a.Owner == TArchiveOwner::Other ? QStringLiteral("  (base %1)").arg(a.Source)
                               : a.Owner == TArchiveOwner::Unknown ? QStringLiteral("  (%1)").arg(a.Words)
                                                                   : QString();
        SayLine(QStringLiteral("%1  %2  %3  %4  %5%6")
                    .arg(DateText(a.Date), ArchiveSizeText(a.Size).rightJustified(9), owner.leftJustified(13),
                         plan[i].Text().leftJustified(30), a.Path, detail));
    }
    // A script checking a rule before the night learns that some of it could not be shown.
    const bool destinationRead = !cycle.Offsite.Enabled() || ShowDestination(cycle, now);
    // ShowPoints stands on the left so that it runs even when the destination could not be read
    // above; with the operands swapped, `&&` would skip the points. Either failure gives exit code
    // 1.
    return ShowPoints(cycle, now) && destinationRead ? 0 : 1;
}

// Settles what to restore, then leaves the work to the thread. What can be refused early is
// refused here: 2 for bad usage, settings, date or a missing file, 1 when the dossier has no
// archive or the one named belongs to another database.
int RunRestoreCommand(const QStringList& arguments, const QString& settingsPath, TStdStream* pump,
                      const TOperationsDecorator& operations) {
    const QString usage =
        QStringLiteral("Usage : quillon RESTORE <DOSSIER> [<archive> | --point \"<aaaa-mm-jj hh:mm>\"] [--to "
                       "<fichier>] [--accepter-autre-source]");
    QString dossier, archive, target, point;
    bool toGiven = false;
    bool pointGiven = false;
    bool acceptOtherSource = false;
    // Arguments 0 and 1 are the program and the command word. Options may stand anywhere; of the
    // other words, the first is the dossier, the second the archive, and a third is refused.
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--accepter-autre-source")) {
            acceptOtherSource = true;
        } else if (a == QLatin1String("--to") || a == QLatin1String("--point")) {
            // A reference, so that one test covers both options: a repeat, a missing value or an
            // empty one ends in the usage text. In `RESTORE D --to F` the option is argument 3;
            // the increment below takes argument 4 and the loop goes on after it.
            bool& given = a == QLatin1String("--to") ? toGiven : pointGiven;
            if (given || i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                SayLine(usage);
                return 2;
            }
            given = true;
            (a == QLatin1String("--to") ? target : point) = arguments[++i];
        } else if (dossier.isEmpty()) {
            dossier = a;
        } else if (archive.isEmpty()) {
            archive = a;
        } else {
            SayLine(usage);
            return 2;
        }
    }
    // A moment and an archive would say two things.
    if (dossier.isEmpty() || (pointGiven && !archive.isEmpty())) {
        SayLine(usage);
        return 2;
    }
    // Without --point the text is empty and the moment invalid, which later marks a restore from
    // an archive. With it, "2024-03-05 07:30" is accepted, while a date without its time is
    // refused just below.
    const QDateTime moment = QDateTime::fromString(point, QStringLiteral("yyyy-MM-dd HH:mm"));
    if (pointGiven && !moment.isValid()) {
        SayLine(QStringLiteral("Erreur : --point attend une date et une heure « aaaa-mm-jj hh:mm » : ") +
                point);
        return 2;
    }
    QString error;
    const std::optional<TDossierSettings> c = LoadDossier(settingsPath, dossier, error);
    if (!c) {
        SayLine(QStringLiteral("Erreur : ") + error);
        return 2;
    }
    // With a moment the restore chooses itself: a point may have to be fetched from the destination first.
    if (!pointGiven) {
        if (archive.isEmpty()) {
            // Chosen from the list that ARCHIVES prints, so the operator can see beforehand what a
            // bare RESTORE has to choose from.
            archive = NewestDossierArchive(DossierArchives(c->Row, c->Cycle));
            if (archive.isEmpty()) {
                SayLine(QStringLiteral("Erreur : aucune archive du dossier %1 dans %2")
                            .arg(dossier, BackupDirectory(c->Cycle.BACKUP_DIR, c->Cycle.DataBase)));
                return 1;
            }
        } else if (!QFileInfo(archive).isFile()) {
            SayLine(QStringLiteral("Erreur : archive introuvable : ") + archive);
            return 2;
        } else if (!acceptOtherSource) {
            // Said before the archive is tested, which takes as long as reading it all.
            const TArchiveIdentity id =
                TArchiveLedger(c->Cycle.ArchiveLedger, c->Cycle.BACKUP_PASSWORD, SayInJournal)
                    .Identify(archive);
            // Only an archive known to hold another database stops here. One whose owner cannot be
            // told goes on to the restore, with AcceptOtherSource still false.
            if (OwnerOf(id, c->Cycle.DataBase) == TArchiveOwner::Other) {
                SayLine(
                    QStringLiteral("Erreur : ") +
                    OtherSourceRefusal(QFileInfo(archive).absoluteFilePath(), id.Source, c->Cycle.DataBase));
                return 1;
            }
        }
    }

    TRestoreRequest request;
    request.Settings = c->Cycle;
    // A relative path is resolved against the current directory here, before the thread starts. An
    // empty text stays empty, to say that no archive was named; the target below follows the same
    // rule.
    request.Archive = archive.isEmpty() ? QString() : QFileInfo(archive).absoluteFilePath();
    request.Moment = moment;
    request.Target = target.isEmpty() ? QString() : QFileInfo(target).absoluteFilePath();
    request.AcceptOtherSource = acceptOtherSource;
    return RunToEnd<TArchiveRestoreThread>(
        pump, LogFile(settingsPath, dossier, Clock::currentDateTime(), TLogFor::Restore), std::move(request),
        operations, QStringLiteral("la restauration"), [&dossier](const TArchiveRestoreThread& restore) {
            const TRestoreOutcome& o = restore.Outcome();
            // The first case that holds is the one said. With both flags set, the original out of
            // its place is reported and the offline state is not; neither flag is looked at after
            // a success.
            SayLine(restore.ReturnValue() == 0
                        ? QStringLiteral("Quillon : RESTORE %1 : terminé, base %2").arg(dossier, o.DataBase)
                    : o.OriginalAside
                        ? QStringLiteral("Quillon : RESTORE %1 : base d'origine hors de sa place, %2")
                              .arg(dossier, o.Error)
                    : o.Offline
                        ? QStringLiteral("Quillon : RESTORE %1 : hors ligne, %2").arg(dossier, o.Error)
                        : QStringLiteral("Quillon : RESTORE %1 : échec, %2").arg(dossier, o.Error));
        });
}

// Loads the whole settings instead of calling LoadDossier, because the recorder is built from them
// and the table needs the rows of all the dossiers.
int RunDrillCommand(const QStringList& arguments, const QString& settingsPath, TStdStream* pump,
                    const TOperationsDecorator& operations) {
    if (arguments.size() != 3) {
        SayLine(QStringLiteral("Usage : quillon EXERCICE <DOSSIER>"));
        return 2;
    }
    const QString& dossier = arguments[2];
    TSettings settings;
    try {
        settings = LoadSettings(settingsPath, TFormatSettings::System());
    } catch (const Exception& e) {
        SayLine(QStringLiteral("Erreur : ") + e.Message());
        return 2;
    }
    // Points into `settings`, which must stay in place as long as `d` is used.
    const TDossierSettings* d = settings.Dossier(dossier);
    if (!d) {
        SayLine(QStringLiteral("Erreur : Dossier inconnu dans %1 : %2").arg(settingsPath, dossier));
        return 2;
    }
    // Done before the new drill starts, so that what an interrupted one left is gone by the time
    // this one works.
    for (const QString& line : RemoveDrillLeftovers(d->Cycle.Drill.Journal))
        SayInJournal(line);
    // The view, the recorder and the table are locals that the callback below uses by reference:
    // they must live until RunToEnd returns.
    TConsoleView view;
    TAttemptRecorder recorder(
        TAttemptRecorder::TOptions::For(settings, settingsPath, TFormatSettings::System()), view);
    TDossierTable table;
    table.Assign(settings.Rows());

    return RunToEnd<TRestoreDrillThread>(
        pump, LogFile(settingsPath, dossier, Clock::currentDateTime(), TLogFor::Drill), d->Cycle, operations,
        QStringLiteral("l'exercice"), [&](const TRestoreDrillThread& drill) {
            const TDrillOutcome& o = drill.Outcome();
            // A drill that ended without a time of its own is dated now, so that the history
            // receives a valid moment.
            recorder.DrillFinished(table, dossier, o.When.isValid() ? o.When : Clock::currentDateTime(),
                                   drill.ReturnValue() == 0, o.Line(), drill.FileLog());
        });
}
