/*
 * Keeps a cycle's progress in a small text file from which a killed cycle can be undone or
 * finished. Save writes the stage and the fields as key=value lines and hands the whole text to
 * ReplaceFileContents; Load reads them back and refuses a journal without a known stage or a
 * database. Save pairs keys with values by position while Load looks them up by name, so a new
 * field has to be added to Keys, to Save's values and to Load.
 */
#include "CycleJournal.h"

#include "AtomicFile.h"
#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QMap>

#include <algorithm>
#include <array>

namespace {

// Indexed by the numeric value of TJournalStage, so the order must follow that enum: Load turns a
// name's position back into the stage, "committed" being 7. Renaming an entry makes journals
// already on disk that hold it unreadable.
constexpr std::array<const char*, 12> StageNames = {
    "started",      "service-stopped", "shutdown",    "moved-to-old",    "backup-done",   "compressing",
    "restore-done", "committed",       "old-handled", "archive-written", "archive-moved", "pruned",
};

// Lines "key=value", UTF-8; values are paths, which hold no line break.
const char* const Keys[] = {
    "Stage",           "DataBase",   "StoppedService",        "TmpFile",      "OldFile",
    "NewFile",         "GbkFile",    "PropertiesCopy",        "KeptDataBase", "ArchivePath",
    "BackupDirectory", "BACKUP_MAX", "BACKUP_Compression_7Z", "ControlFile",  "Restore"};

} // namespace

QString StageName(TJournalStage stage) {
    return QString::fromLatin1(StageNames[size_t(stage)]);
}

// A relative path is resolved against the current directory; /data/A.GDB gives
// /data/backup/A.GDB.journal.
QString JournalPath(const QString& database) {
    const QFileInfo fi(QDir::current().absoluteFilePath(database));
    return fi.absolutePath() + QStringLiteral("/backup/") + fi.fileName() + QStringLiteral(".journal");
}

// The backup is listed even when its name is empty; the other files only when the journal names
// them.
QStringList TCycleJournal::ArchiveFiles() const {
    QStringList files{GbkFile};
    if (!ControlFile.isEmpty())
        files << ControlFile;
    if (!PropertiesCopy.isEmpty())
        files << PropertiesCopy;
    if (!KeptDataBase.isEmpty())
        files << KeptDataBase;
    return files;
}

QStringList TCycleJournal::WorkFiles() const {
    return QStringList{TmpFile, NewFile} + ArchiveFiles() +
           QStringList{ArchivePath + QStringLiteral(".part"), ArchivePath};
}

void TCycleJournal::Save(const QString& path) const {
    // Same order and count as Keys, since the loop below pairs them by index: a value out of place
    // would be saved under another field's name.
    const QString values[] = {StageName(Stage),
                              DataBase,
                              StoppedService,
                              TmpFile,
                              OldFile,
                              NewFile,
                              GbkFile,
                              PropertiesCopy,
                              KeptDataBase,
                              ArchivePath,
                              BackupDirectory,
                              QString::number(BACKUP_MAX),
                              QString::number(BACKUP_Compression_7Z),
                              ControlFile,
                              QString::number(Restore ? 1 : 0)};
    QByteArray text;
    for (size_t i = 0; i < std::size(Keys); ++i)
        text += QByteArray(Keys[i]) + '=' + values[i].toUtf8() + '\n';
    std::string error;
    if (!quillon::platform::ReplaceFileContents(QFile::encodeName(path).toStdString(), text.toStdString(),
                                                error))
        throw EInOutError(QStringLiteral("Impossible d'écrire le journal de reprise %1 : %2")
                              .arg(path, QString::fromLocal8Bit(error.c_str())));
}

std::optional<TCycleJournal> TCycleJournal::Load(const QString& path) {
    QFile f(path);
    // No journal is a normal answer, not an error. One that exists but cannot be opened raises, so
    // that it is not mistaken for none.
    if (!f.exists())
        return std::nullopt;
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(
            QStringLiteral("Impossible de lire le journal de reprise %1 : %2").arg(path, f.errorString()));
    QMap<QString, QString> values;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Cut at the first '=', so a path may hold one: "DataBase=/d/a=b.gdb" gives "/d/a=b.gdb".
        // The empty piece after the last line break has no '=' and is skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    TCycleJournal j;
    const auto stage = std::find(StageNames.begin(), StageNames.end(), values.value("Stage").toStdString());
    if (stage == StageNames.end() || values.value("DataBase").isEmpty())
        throw EInOutError(QStringLiteral("Journal de reprise illisible : %1").arg(path));
    j.Stage = TJournalStage(stage - StageNames.begin());
    j.DataBase = values.value("DataBase");
    j.StoppedService = values.value("StoppedService");
    j.TmpFile = values.value("TmpFile");
    j.OldFile = values.value("OldFile");
    j.NewFile = values.value("NewFile");
    j.GbkFile = values.value("GbkFile");
    j.PropertiesCopy = values.value("PropertiesCopy");
    j.KeptDataBase = values.value("KeptDataBase");
    j.ArchivePath = values.value("ArchivePath");
    j.BackupDirectory = values.value("BackupDirectory");
    // A missing or non-numeric value reads as 0, as a missing path reads as empty; neither makes
    // the load fail.
    j.BACKUP_MAX = values.value("BACKUP_MAX").toInt();
    j.BACKUP_Compression_7Z = values.value("BACKUP_Compression_7Z").toInt();
    j.ControlFile = values.value("ControlFile");
    j.Restore = values.value("Restore") == QLatin1String("1");
    return j;
}
