/*
 * Reads the verbose lines of a gbak backup or restore into a small record, then judges a restore
 * by setting its record beside that of the backup. Add takes one line at a time and keeps what it
 * recognises, and the order of calls matters: a count line carries no table name and belongs to
 * the table line before it. CompareRestoreWithBackup works on finished records and returns the
 * first difference it meets, so its tests run from the plainest failure to the finest.
 */
#include "GbakOutput.h"

#include <QRegularExpression>

namespace {

// Server versions differ in blanks, quotes around names and the case of words: match loosely.
QRegularExpression Pattern(const char* text) {
    return QRegularExpression(QString::fromLatin1(text), QRegularExpression::CaseInsensitiveOption);
}

QString TableName(QString name) {
    name = name.trimmed();
    // The length test keeps a lone quote as it is: that single character both opens and closes the
    // name.
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    return name;
}

} // namespace

void TGbakOutput::Add(const QString& line) {
    QString text = line.simplified();
    if (text.startsWith(QLatin1String("gbak:"), Qt::CaseInsensitive))
        text = text.mid(5).trimmed();
    if (text.isEmpty())
        return;
    // Static, so the patterns are compiled once and not again for each line.
    static const QRegularExpression error = Pattern("^error\\b"),
                                    data = Pattern("^(?:writing|restoring) data for table (.+)$"),
                                    count = Pattern("^(\\d+) records? (?:written|restored)\\b"),
                                    bytes = Pattern(
                                        "^closing file, committing, and finishing\\.? (\\d+) bytes written"),
                                    home = Pattern("^finishing, closing, and going home");
    if (error.match(text).hasMatch()) {
        FErrors << line.trimmed();
        return;
    }
    QRegularExpressionMatch m = data.match(text);
    if (m.hasMatch()) {
        // The -1 stands until a count follows: after "writing data for table A" and "20 records
        // written" the entry goes from (A, -1) to (A, 20), and a later count for A would replace
        // the 20.
        FTables.append({TableName(m.captured(1)), -1});
        return;
    }
    m = count.match(text);
    if (m.hasMatch()) {
        // Set even when no table line came before: one count is enough to tell that the server
        // prints them.
        FHasCounts = true;
        if (!FTables.isEmpty())
            FTables.last().second = m.captured(1).toLongLong();
        return;
    }
    m = bytes.match(text);
    if (m.hasMatch()) {
        FBytesWritten = m.captured(1).toLongLong();
        return;
    }
    if (home.match(text).hasMatch())
        FFinished = true;
}

TRestoreVerdict CompareRestoreWithBackup(const TGbakOutput& backup, const TGbakOutput& restore,
                                         qint64 backupFileSize) {
    const QString head = QStringLiteral("Restauration non conforme : ");
    // One error often spans lines: "unsuccessful metadata update", then what and where.
    if (!restore.Errors().isEmpty())
        return {TRestoreCheck::Differs, head + QStringLiteral("erreur de gbak, ") +
                                            restore.Errors().mid(0, 4).join(QStringLiteral(" "))};
    if (!backup.HasCounts() && !restore.HasCounts())
        return {TRestoreCheck::Unchecked,
                QStringLiteral("WARNING : la restauration n'a pas pu être comparée au backup (le serveur "
                               "ne donne pas le nombre d'enregistrements).")};
    // Without its closing line a backup announces -1 bytes, which no file size equals, so a backup
    // cut short is reported here.
    if (backup.BytesWritten() != backupFileSize)
        return {TRestoreCheck::Differs,
                head + QStringLiteral("le backup annonce %1 octets, son fichier en a %2.")
                           .arg(backup.BytesWritten())
                           .arg(backupFileSize)};
    for (const auto& [table, written] : backup.Tables()) {
        qint64 restored = -1;
        bool seen = false;
        for (const auto& [name, count] : restore.Tables())
            if (name == table) {
                restored = count;
                seen = true;
            }
        // An empty table has no data to restore: the restore does not name it.
        if (!seen && written <= 0)
            continue;
        if (!seen)
            return {TRestoreCheck::Differs,
                    head + QStringLiteral("table %1 absente de la restauration (%2 enregistrements "
                                          "sauvegardés).")
                               .arg(table)
                               .arg(written)};
        // A table the restore named without a count holds -1, which differs even from 0 written;
        // the message shows that -1 as 0.
        if (restored != written)
            return {TRestoreCheck::Differs,
                    head + QStringLiteral("table %1, %2 enregistrements sauvegardés, %3 restaurés.")
                               .arg(table)
                               .arg(written)
                               .arg(std::max<qint64>(restored, 0))};
    }
    if (!restore.Finished())
        return {TRestoreCheck::Differs,
                head + QStringLiteral("la restauration s'est arrêtée avant sa fin (ligne de fin absente).")};
    // The default verdict is Matches with an empty log line.
    return {};
}
