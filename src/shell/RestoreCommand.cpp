#include "RestoreCommand.h"

#include "ArchiveRotation.h"
#include "AttemptRecorder.h"
#include "BackupControl.h"
#include "Clock.h"
#include "ConsoleLine.h"
#include "LoadSettings.h"
#include "TArchiveRestoreThread.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

// The dossier's section, as the settings give it; the reason in `error` when it cannot be used.
std::optional<TDossierSettings> LoadDossier(const QString& settingsPath, const QString& dossier,
                                            QString& error) {
    try {
        const TSettings settings = LoadSettings(settingsPath, TFormatSettings::System());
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
        return *d;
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

int RunArchivesCommand(const QStringList& arguments, const QString& settingsPath) {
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
    const std::vector<TArchiveEntry> archives = DossierArchives(c->Row, c->Cycle.BACKUP_DIR);
    if (archives.empty()) {
        SayLine(QStringLiteral("Aucune archive pour le dossier %1 dans %2")
                    .arg(c->Row.DOSSIER, BackupDirectory(c->Cycle.BACKUP_DIR, c->Row.IBFILE)));
        return 0;
    }
    for (const TArchiveEntry& a : archives) {
        QStringList items;
        TArchiveWriter reader;
        reader.SetPassword(c->Cycle.BACKUP_PASSWORD);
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

int RunRestoreCommand(const QStringList& arguments, const QString& settingsPath, TStdStream* pump,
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
    const std::optional<TDossierSettings> c = LoadDossier(settingsPath, dossier, error);
    if (!c) {
        SayLine(QStringLiteral("Erreur : ") + error);
        return 2;
    }
    if (archive.isEmpty()) {
        archive = DefaultArchive(c->Row, DossierArchives(c->Row, c->Cycle.BACKUP_DIR));
        if (archive.isEmpty()) {
            SayLine(QStringLiteral("Erreur : aucune archive pour le dossier %1 dans %2")
                        .arg(dossier, BackupDirectory(c->Cycle.BACKUP_DIR, c->Row.IBFILE)));
            return 1;
        }
    } else if (!QFileInfo(archive).isFile()) {
        SayLine(QStringLiteral("Erreur : archive introuvable : ") + archive);
        return 2;
    }

    TRestoreRequest request;
    request.Settings = c->Cycle;
    request.Archive = QFileInfo(archive).absoluteFilePath();
    request.Target = target.isEmpty() ? QString() : QFileInfo(target).absoluteFilePath();
    const QString fileLog = LogFile(settingsPath, dossier, Clock::currentDateTime(), TLogFor::Restore);
    QEventLoop loop;
    int exitCode = 1;
    auto* thread = TBaseThread::Create<TArchiveRestoreThread>(
        [&](TBaseThread* t) {
            const auto* restore = static_cast<TArchiveRestoreThread*>(t);
            exitCode = restore->ReturnValue() == 0 ? 0 : 1;
            const TRestoreOutcome& o = restore->Outcome();
            SayLine(exitCode == 0
                        ? QStringLiteral("Quillon : RESTORE %1 : terminé, base %2").arg(dossier, o.DataBase)
                        : QStringLiteral("Quillon : RESTORE %1 : échec, %2").arg(dossier, o.Error));
            SayLine(QStringLiteral("Journal : ") + restore->FileLog());
            loop.quit();
        },
        pump, fileLog, request, nullptr, nullptr, true);
    thread->SetOperationsDecorator(operations);
    thread->SetSay([](const QString& line) { SayLine(line); });
    thread->start();
    loop.exec();
    return exitCode;
}
