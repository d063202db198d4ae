#include "RestoreCommand.h"

#include "ArchiveRestore.h"
#include "ArchiveRotation.h"
#include "Clock.h"
#include "ConsoleLine.h"
#include "DataBasePath.h"
#include "DossierTableModel.h"
#include "RunControl.h"
#include "RunRules.h"
#include "Settings.h"
#include "TArchiveRestoreThread.h"

#include "ProcessSignals.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <optional>

namespace {

struct TDossierContext {
    TGeneralSettings General;
    TDossierRow Row;
    TCycleSettings Settings;
    QString DataBase; // resolved
};

// The dossier's section and the general settings; the reason in `error` when they cannot be used.
std::optional<TDossierContext> LoadDossier(const QString& dossier, QString& error) {
    try {
        const TIniData ini = TIniData::Load(SettingsFilePath());
        const TFormatSettings formats = TFormatSettings::System();
        TDossierContext c;
        c.General = LoadGeneralSettings(ini, SettingsFilePath(), formats);
        TDossierTable table;
        table.LoadDossiers(ini, c.General.FGENERAL_BACKUP_Compression_7Z,
                           c.General.FGENERAL_BACKUP_WITH_OLD_IB, formats);
        const TDossierRow* row = table.Locate(dossier);
        if (!row) {
            error = QStringLiteral("Dossier inconnu dans %1 : %2").arg(SettingsFilePath(), dossier);
            return std::nullopt;
        }
        if (row->IBFILE.isEmpty()) {
            error = QStringLiteral("Le dossier %1 n'a pas de base (IBFILE) dans %2")
                        .arg(dossier, SettingsFilePath());
            return std::nullopt;
        }
        c.Row = *row;
        c.Settings = CycleSettingsFor(ini, c.Row, c.General, QString());
        c.DataBase = ResolveDataBasePath(c.Row.IBFILE);
        return c;
    } catch (const Exception& e) {
        error = e.Message();
        return std::nullopt;
    }
}

void SayInJournal(const QString& line) {
    SayLine(QStringLiteral("Quillon : ") + line);
}

QString ArchiveSizeText(qint64 bytes) {
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

std::vector<TArchiveEntry> DossierArchives(const TDossierRow& row, const TCycleSettings& settings) {
    const QString database = ResolveDataBasePath(row.IBFILE);
    TArchiveLedger ledger(settings.ArchiveLedger, settings.BACKUP_PASSWORD, SayInJournal);
    return ListArchives(BackupDirectory(settings.BACKUP_DIR, database), database, ledger, {row.LASTARCHIVE});
}

QStringList ArchiveRowTexts(const TArchiveEntry& archive, const TFormatSettings& formats) {
    return {TableDateTimeText(archive.Date, formats), ArchiveSizeText(archive.Size), OwnerText(archive)};
}

int RunArchivesCommand(const QStringList& arguments) {
    if (arguments.size() != 3) {
        SayLine(QStringLiteral("Usage : quillon ARCHIVES <DOSSIER>"));
        return 2;
    }
    QString error;
    const std::optional<TDossierContext> c = LoadDossier(arguments[2], error);
    if (!c) {
        SayLine(QStringLiteral("Erreur : ") + error);
        return 2;
    }
    const std::vector<TArchiveEntry> archives = DossierArchives(c->Row, c->Settings);
    if (archives.empty()) {
        SayLine(QStringLiteral("Aucune archive pour le dossier %1 dans %2")
                    .arg(c->Row.DOSSIER, BackupDirectory(c->General.FBACKUP_DIR, c->DataBase)));
        return 0;
    }
    for (const TArchiveEntry& a : archives) {
        // Whose it is last: another database's path, or 7-Zip's words, may be long.
        const QString owner = a.Owner == TArchiveOwner::Other     ? QStringLiteral("autre base")
                              : a.Owner == TArchiveOwner::Unknown ? QStringLiteral("illisible")
                                                                  : OwnerText(a);
        const QString detail = a.Owner == TArchiveOwner::Other ? QStringLiteral("  (base %1)").arg(a.Source)
                               : a.Owner == TArchiveOwner::Unknown ? QStringLiteral("  (%1)").arg(a.Words)
                                                                   : QString();
        SayLine(QStringLiteral("%1  %2  %3  %4%5")
                    .arg(a.Date.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                         ArchiveSizeText(a.Size).rightJustified(9), owner.leftJustified(13), a.Path, detail));
    }
    return 0;
}

int RunRestoreCommand(const QStringList& arguments, TStdStream* pump,
                      const TOperationsDecorator& operations) {
    const QString usage = QStringLiteral(
        "Usage : quillon RESTORE <DOSSIER> [<archive>] [--to <fichier>] [--accepter-autre-source]");
    QString dossier, archive, target;
    bool toGiven = false;
    bool acceptOtherSource = false;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--accepter-autre-source")) {
            acceptOtherSource = true;
        } else if (a == QLatin1String("--to")) {
            if (toGiven || i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                SayLine(usage);
                return 2;
            }
            toGiven = true;
            target = arguments[++i];
        } else if (dossier.isEmpty()) {
            dossier = a;
        } else if (archive.isEmpty()) {
            archive = a;
        } else {
            SayLine(usage);
            return 2;
        }
    }
    if (dossier.isEmpty()) {
        SayLine(usage);
        return 2;
    }
    QString error;
    const std::optional<TDossierContext> c = LoadDossier(dossier, error);
    if (!c) {
        SayLine(QStringLiteral("Erreur : ") + error);
        return 2;
    }
    if (archive.isEmpty()) {
        archive = NewestDossierArchive(DossierArchives(c->Row, c->Settings));
        if (archive.isEmpty()) {
            SayLine(QStringLiteral("Erreur : aucune archive du dossier %1 dans %2")
                        .arg(dossier, BackupDirectory(c->General.FBACKUP_DIR, c->DataBase)));
            return 1;
        }
    } else if (!QFileInfo(archive).isFile()) {
        SayLine(QStringLiteral("Erreur : archive introuvable : ") + archive);
        return 2;
    } else if (!acceptOtherSource) {
        // Said before the archive is tested, which takes as long as reading it all.
        const TArchiveIdentity id =
            TArchiveLedger(c->Settings.ArchiveLedger, c->Settings.BACKUP_PASSWORD, SayInJournal)
                .Identify(archive);
        if (OwnerOf(id, c->DataBase) == TArchiveOwner::Other) {
            SayLine(QStringLiteral("Erreur : ") +
                    OtherSourceRefusal(QFileInfo(archive).absoluteFilePath(), id.Source, c->DataBase));
            return 1;
        }
    }

    TRestoreRequest request;
    request.Settings = c->Settings;
    request.Archive = QFileInfo(archive).absoluteFilePath();
    request.Target = target.isEmpty() ? QString() : QFileInfo(target).absoluteFilePath();
    request.AcceptOtherSource = acceptOtherSource;
    const QString fileLog = QFileInfo(SettingsFilePath()).absolutePath() + QStringLiteral("/logs/") +
                            SafeFileName(dossier) + QLatin1Char('/') +
                            Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                            QStringLiteral("_restauration.log");
    QEventLoop loop;
    int exitCode = 1;
    auto* thread = TBaseThread::Create<TArchiveRestoreThread>(
        [&](TBaseThread* t) {
            const auto* restore = static_cast<TArchiveRestoreThread*>(t);
            exitCode = restore->ReturnValue();
            const TRestoreOutcome& o = restore->Outcome();
            SayLine(exitCode == 0
                        ? QStringLiteral("Quillon : RESTORE %1 : terminé, base %2").arg(dossier, o.DataBase)
                    : o.OriginalAside
                        ? QStringLiteral("Quillon : RESTORE %1 : base d'origine hors de sa place, %2")
                              .arg(dossier, o.Error)
                    : o.Offline
                        ? QStringLiteral("Quillon : RESTORE %1 : hors ligne, %2").arg(dossier, o.Error)
                        : QStringLiteral("Quillon : RESTORE %1 : échec, %2").arg(dossier, o.Error));
            SayLine(QStringLiteral("Journal : ") + restore->FileLog());
            loop.quit();
        },
        pump, fileLog, request, nullptr, nullptr, true);
    thread->SetOperationsDecorator(operations);
    thread->SetSay([](const QString& line) { SayLine(line); });
    // SIGTERM, SIGINT (Ctrl+C) or SIGHUP (a closed terminal) must not cut the swap short: the restore
    // finishes, or rolls back. Windows ends a process whose console is closed a few seconds after asking,
    // whatever it answers: the journal is then left for RECOVER.
    quillon::platform::OnTerminationRequest([] {
        SayLine(QStringLiteral("Quillon : arrêt demandé, la restauration en cours va d'abord à son terme."));
    });
    thread->start();
    loop.exec();
    return exitCode;
}
