/*
 * Keeps what a backup reported as KEY=value lines and judges a later restore against them.
 * FromBackup fills the control from gbak's output, Text writes it and Parse reads it back, so the
 * keys of those two must change together. CompareRestoreWithControl turns the control into gbak
 * lines again for the common comparison, or falls back on JudgeRestoreAlone when there are no
 * counts.
 */
#include "BackupControl.h"

#include <QStringList>

namespace {

// Parse refuses a text whose first line differs from this, so changing it makes control files
// already archived unreadable.
const QByteArray Heading = QStringLiteral("Quillon - contrôle de la sauvegarde").toUtf8();

} // namespace

// Level stays at -1 and Base, Guid and FileId stay empty: a caller describing a restore point has
// to set them itself.
TBackupControl TBackupControl::FromBackup(const TGbakOutput& backup, qint64 bytes, int pageSize,
                                          const QString& source, const QDateTime& date,
                                          const QString& version) {
    TBackupControl c;
    c.Tables = backup.Tables();
    c.HasCounts = backup.HasCounts();
    // The size the backup announced, compared later with the file the archive gives back.
    c.Bytes = backup.BytesWritten() >= 0 ? backup.BytesWritten() : bytes;
    c.PageSize = pageSize;
    c.Source = source;
    c.Date = date;
    c.Version = version;
    return c;
}

QByteArray TBackupControl::Text() const {
    // The table name last: it may hold any character but a line break.
    QByteArray t = Heading + '\n';
    t += "VERSION=" + Version.toUtf8() + '\n';
    t += "DATE=" + Date.toString(Qt::ISODate).toUtf8() + '\n';
    t += "SOURCE=" + Source.toUtf8() + '\n';
    t += "PAGE_SIZE=" + QByteArray::number(PageSize) + '\n';
    t += "OCTETS=" + QByteArray::number(Bytes) + '\n';
    t += "COMPTAGES=" + QByteArray(HasCounts ? "1" : "0") + '\n';
    // A night's backup, at level -1, gets none of these four lines. BASE keeps its milliseconds,
    // unlike DATE.
    if (Level >= 0) {
        t += "NIVEAU=" + QByteArray::number(Level) + '\n';
        if (Base.isValid())
            t += "BASE=" + Base.toString(Qt::ISODateWithMs).toUtf8() + '\n';
        t += "GUID=" + Guid.toUtf8() + '\n';
        t += "FICHIER=" + FileId.toUtf8() + '\n';
    }
    // A table without a count is written with -1, as in "TABLE=-1 CLIENTS", and reads back the
    // same.
    for (const auto& [name, count] : Tables)
        t += "TABLE=" + QByteArray::number(count) + ' ' + name.toUtf8() + '\n';
    return t;
}

std::optional<TBackupControl> TBackupControl::Parse(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first().trimmed() != Heading)
        return std::nullopt;
    TBackupControl c;
    // OCTETS is the one key that must be present: without the size the text is refused at the end.
    bool sized = false;
    for (const QByteArray& raw : lines.mid(1)) {
        // Only one carriage return is dropped; other trailing blanks belong to the value.
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        // Only the first equals sign separates, so a SOURCE path may contain others. Blank lines,
        // such as the one after the last line break, are skipped.
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        // Set anew for each line, and left true by an unknown key, which is therefore ignored
        // rather than refused.
        bool ok = true;
        if (key == "VERSION") {
            c.Version = QString::fromUtf8(value);
        } else if (key == "DATE") {
            c.Date = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
        } else if (key == "SOURCE") {
            c.Source = QString::fromUtf8(value);
        } else if (key == "PAGE_SIZE") {
            c.PageSize = value.toInt(&ok);
        } else if (key == "OCTETS") {
            c.Bytes = value.toLongLong(&ok);
            sized = ok;
        } else if (key == "COMPTAGES") {
            c.HasCounts = value == "1";
        } else if (key == "NIVEAU") {
            // A negative level is refused because -1 in memory means that no level was given.
            c.Level = value.toInt(&ok);
            ok = ok && c.Level >= 0;
        } else if (key == "BASE") {
            c.Base = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODateWithMs);
            ok = c.Base.isValid();
        } else if (key == "GUID") {
            c.Guid = QString::fromLatin1(value);
        } else if (key == "FICHIER") {
            c.FileId = QString::fromLatin1(value);
        } else if (key == "TABLE") {
            // "1250 CLIENTS" has its blank at 4, giving the count 1250 and the name from position
            // 5. Later blanks stay in the name; a missing count or an empty name refuses the whole
            // text.
            const qsizetype blank = value.indexOf(' ');
            const qint64 count = value.left(blank).toLongLong(&ok);
            if (blank <= 0 || value.size() == blank + 1)
                ok = false;
            else
                c.Tables.append({QString::fromUtf8(value.mid(blank + 1)), count});
        }
        // A value that does not read would verify nothing, or the wrong thing.
        if (!ok)
            return std::nullopt;
    }
    if (!sized)
        return std::nullopt;
    return c;
}

TRestoreVerdict CompareRestoreWithControl(const TBackupControl& control, const TGbakOutput& restore,
                                          qint64 backupFileSize) {
    if (!control.HasCounts)
        return JudgeRestoreAlone(restore, QStringLiteral("le fichier de contrôle ne donne pas le nombre "
                                                         "d'enregistrements"));
    // The control said as the backup's own output would: one comparison for the cycle and the archive.
    TGbakOutput backup;
    // These lines imitate gbak's wording, which TGbakOutput reads. A count of -1 adds no records
    // line, leaving the table as it was when the backup printed none.
    for (const auto& [name, count] : control.Tables) {
        backup.Add(QStringLiteral("writing data for table ") + name);
        if (count >= 0)
            backup.Add(QStringLiteral("%1 records written").arg(count));
    }
    backup.Add(
        QStringLiteral("closing file, committing, and finishing. %1 bytes written").arg(control.Bytes));
    return CompareRestoreWithBackup(backup, restore, backupFileSize);
}

TRestoreVerdict JudgeRestoreAlone(const TGbakOutput& restore, const QString& why) {
    const QString head = QStringLiteral("Restauration non conforme : ");
    // Errors are looked at before the missing closing line, so that the verdict quotes their
    // cause, four lines at most.
    if (!restore.Errors().isEmpty())
        return {TRestoreCheck::Differs, head + QStringLiteral("erreur de gbak, ") +
                                            restore.Errors().mid(0, 4).join(QStringLiteral(" "))};
    if (!restore.Finished())
        return {TRestoreCheck::Differs,
                head + QStringLiteral("la restauration s'est arrêtée avant sa fin (ligne de fin absente).")};
    // Even a restore that ended without error is Unchecked here, since no count was compared.
    return {TRestoreCheck::Unchecked,
            QStringLiteral("WARNING : %1, la restauration n'est vérifiée que par sa propre sortie (ligne de "
                           "fin, aucune erreur).")
                .arg(why)};
}
