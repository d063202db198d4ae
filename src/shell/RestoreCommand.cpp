#include "RestoreCommand.h"

#include "ArchiveRotation.h"
#include "BackupControl.h"
#include "Clock.h"
#include "ConsoleLine.h"
#include "RunControl.h"
#include "RunRules.h"
#include "Settings.h"
#include "TArchiveRestoreThread.h"

#include "ProcessSignals.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

struct TDossierContext {
    TGeneralSettings General;
    TDossierRow Row;
    TCycleSettings Settings;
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
        return c;
    } catch (const Exception& e) {
        error = e.Message();
        return std::nullopt;
    }
}

QDateTime ArchiveDate(const QFileInfo& fi) {
    static const QRegularExpression name(QStringLiteral("^SAV_(\\d{8}_\\d{9})\\.7z$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = name.match(fi.fileName());
    if (m.hasMatch()) {
        const QDateTime d = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmsszzz"));
        if (d.isValid())
            return d;
    }
    return fi.lastModified();
}

QString ArchiveSizeText(qint64 bytes) {
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

std::vector<TArchiveEntry> DossierArchives(const TDossierRow& row, const QString& backupDir) {
    std::vector<TArchiveEntry> archives;
    auto add = [&archives](const QFileInfo& fi) {
        const QString path = fi.absoluteFilePath();
        if (!fi.isFile() || std::any_of(archives.begin(), archives.end(),
                                        [&path](const TArchiveEntry& a) { return a.Path == path; }))
            return;
        archives.push_back({path, ArchiveDate(fi), fi.size()});
    };
    const QDir dir(BackupDirectory(backupDir, row.IBFILE));
    for (const QFileInfo& fi : dir.entryInfoList({QStringLiteral("SAV_*.7z")}, QDir::Files | QDir::Hidden))
        add(fi);
    if (!row.LASTARCHIVE.isEmpty())
        add(QFileInfo(row.LASTARCHIVE));
    std::sort(archives.begin(), archives.end(),
              [](const TArchiveEntry& a, const TArchiveEntry& b) { return a.Date > b.Date; });
    return archives;
}

QString DefaultArchive(const TDossierRow& row, const std::vector<TArchiveEntry>& archives) {
    if (!row.LASTARCHIVE.isEmpty() && QFileInfo(row.LASTARCHIVE).isFile())
        return QFileInfo(row.LASTARCHIVE).absoluteFilePath();
    return archives.empty() ? QString() : archives.front().Path;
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
    const std::vector<TArchiveEntry> archives = DossierArchives(c->Row, c->General.FBACKUP_DIR);
    if (archives.empty()) {
        SayLine(QStringLiteral("Aucune archive pour le dossier %1 dans %2")
                    .arg(c->Row.DOSSIER, BackupDirectory(c->General.FBACKUP_DIR, c->Row.IBFILE)));
        return 0;
    }
    for (const TArchiveEntry& a : archives) {
        QStringList items;
        TArchiveWriter reader;
        reader.SetPassword(c->Settings.BACKUP_PASSWORD);
        const TArchiveResult listed = reader.List(a.Path, items);
        const QString control = !listed.Ok()                          ? QStringLiteral("illisible")
                                : items.contains(BackupControlName()) ? QStringLiteral("contrôle")
                                                                      : QStringLiteral("sans contrôle");
        SayLine(QStringLiteral("%1  %2  %3  %4")
                    .arg(a.Date.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                         ArchiveSizeText(a.Size).rightJustified(9), control.leftJustified(13), a.Path));
    }
    return 0;
}

int RunRestoreCommand(const QStringList& arguments, TStdStream* pump,
                      const TOperationsDecorator& operations) {
    const QString usage = QStringLiteral("Usage : quillon RESTORE <DOSSIER> [<archive>] [--to <fichier>]");
    QString dossier, archive, target;
    bool toGiven = false;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--to")) {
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
        archive = DefaultArchive(c->Row, DossierArchives(c->Row, c->General.FBACKUP_DIR));
        if (archive.isEmpty()) {
            SayLine(QStringLiteral("Erreur : aucune archive pour le dossier %1 dans %2")
                        .arg(dossier, BackupDirectory(c->General.FBACKUP_DIR, c->Row.IBFILE)));
            return 1;
        }
    } else if (!QFileInfo(archive).isFile()) {
        SayLine(QStringLiteral("Erreur : archive introuvable : ") + archive);
        return 2;
    }

    TRestoreRequest request;
    request.Settings = c->Settings;
    request.Archive = QFileInfo(archive).absoluteFilePath();
    request.Target = target.isEmpty() ? QString() : QFileInfo(target).absoluteFilePath();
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
                    : o.Offline
                        ? QStringLiteral("Quillon : RESTORE %1 : hors ligne, %2").arg(dossier, o.Error)
                        : QStringLiteral("Quillon : RESTORE %1 : échec, %2").arg(dossier, o.Error));
            SayLine(QStringLiteral("Journal : ") + restore->FileLog());
            loop.quit();
        },
        pump, fileLog, request, nullptr, nullptr, true);
    thread->SetOperationsDecorator(operations);
    thread->SetSay([](const QString& line) { SayLine(line); });
    // A closed terminal or a Ctrl+C must not cut the swap short: the restore finishes, or rolls back.
    quillon::platform::OnTerminationRequest([] {
        SayLine(QStringLiteral("Quillon : arrêt demandé, la restauration en cours va d'abord à son terme."));
    });
    thread->start();
    loop.exec();
    return exitCode;
}
