/*
 * Reads what a Firebird database header says, from two sources: the text lines of the header
 * statistics, and the first bytes of a page copy. THeaderReader takes the lines one at a time and
 * gathers the known ones into a TDataBaseHeader, two of which HeaderChangeLine can then compare
 * for the log. ReadPageCopyLink decodes the binary form, and both paths write GUIDs in upper case
 * with braces so that they can be compared as plain text.
 */
#include "DataBaseHeader.h"

#include <QRegularExpression>
#include <QStringList>

// Lines may come in any order, and those matching none of the three patterns are ignored. A
// setting whose line never comes keeps its default.
void THeaderReader::Add(const QString& line) {
    // The colon is optional and the gap may be spaces or tabs, so "Page buffers 2048" and "Sweep
    // interval: 20000" both match.
    static const QRegularExpression number(
        QStringLiteral("^(Page size|Page buffers|Sweep interval):?\\s+(\\d+)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression attributes(QStringLiteral("^Attributes(\\s.*)?$"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression guid(QStringLiteral("^Database backup GUID:\\s*(\\{[0-9A-F-]+\\})$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString text = line.trimmed();
    if (const QRegularExpressionMatch m = number.match(text); m.hasMatch()) {
        const QString name = m.captured(1).toLower();
        const int value = m.captured(2).toInt();
        if (name == QLatin1String("page size"))
            FHeader.PageSize = value;
        else if (name == QLatin1String("page buffers"))
            FHeader.PageBuffers = value;
        else
            FHeader.SweepInterval = value;
    } else if (const QRegularExpressionMatch a = attributes.match(text); a.hasMatch()) {
        // One line carries all the flags, so each is set or cleared here together. A bare
        // "Attributes" line captures nothing and gives the normal state: asynchronous writes,
        // read-write, not shut down.
        const QString flags = a.captured(1).toLower();
        FHeader.ForcedWrites = flags.contains(QLatin1String("force write"));
        FHeader.ReadOnly = flags.contains(QLatin1String("read only"));
        FHeader.ShutDown =
            flags.contains(QLatin1String("shutdown")) || flags.contains(QLatin1String("maintenance"));
        FHeader.BackupState = flags.contains(QLatin1String("backup lock"))    ? TBackupState::Locked
                              : flags.contains(QLatin1String("backup merge")) ? TBackupState::Merging
                                                                              : TBackupState::Normal;
    } else if (const QRegularExpressionMatch g = guid.match(text); g.hasMatch()) {
        FHeader.BackupGuid = g.captured(1).toUpper();
    }
}

namespace {

QString WriteMode(bool forced) {
    return forced ? QStringLiteral("synchrone") : QStringLiteral("asynchrone");
}

QString AccessMode(bool readOnly) {
    return readOnly ? QStringLiteral("lecture seule") : QStringLiteral("lecture-écriture");
}

} // namespace

// Compares the four settings listed below as displayed text; page size, shutdown, backup state and
// GUID play no part. If only the buffers go from 2048 to 4096, the line ends in "page buffers 2048
// -> 4096" and leaves out the unchanged settings, which are listed only when nothing changed.
QString HeaderChangeLine(const TDataBaseHeader& before, const TDataBaseHeader& after) {
    struct TItem {
        QString name, was, now;
    };
    const TItem items[] = {
        {QStringLiteral("page buffers"), QString::number(before.PageBuffers),
         QString::number(after.PageBuffers)},
        {QStringLiteral("intervalle de sweep"), QString::number(before.SweepInterval),
         QString::number(after.SweepInterval)},
        {QStringLiteral("écriture"), WriteMode(before.ForcedWrites), WriteMode(after.ForcedWrites)},
        {QStringLiteral("accès"), AccessMode(before.ReadOnly), AccessMode(after.ReadOnly)},
    };
    QStringList changed, kept;
    for (const TItem& i : items) {
        if (i.was != i.now)
            changed << QStringLiteral("%1 %2 -> %3").arg(i.name, i.was, i.now);
        else
            kept << QStringLiteral("%1 %2").arg(i.name, i.now);
    }
    if (changed.isEmpty())
        return QStringLiteral("En-tête de la base inchangé : ") + kept.join(QStringLiteral(", "));
    return QStringLiteral("En-tête de la base modifié : ") + changed.join(QStringLiteral(", "));
}

namespace {

// Low byte first: 34 12 gives 0x1234. The quint8 casts stop a byte of 0x80 or more from being
// sign-extended where char is signed. The caller must make sure that at + 1 is inside the array.
quint16 Word(const QByteArray& bytes, int at) {
    return quint16(quint8(bytes[at])) | quint16(quint16(quint8(bytes[at + 1])) << 8);
}

// Eight 16-bit words in the file's (little-endian) order, written as the server writes them.
QString GuidText(const QByteArray& bytes, int at) {
    // Each word is padded to four digits, so 0x000A gives "000A" and the 32 digits always split
    // into 8-4-4-4-12. Bytes 01 23 45 67 start the text as "23016745".
    QString hex;
    for (int i = 0; i < 8; ++i)
        hex += QStringLiteral("%1").arg(Word(bytes, at + 2 * i), 4, 16, QLatin1Char('0')).toUpper();
    return QLatin1Char('{') + hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') +
           hex.mid(12, 4) + QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12) +
           QLatin1Char('}');
}

} // namespace

std::optional<TPageCopyLink> ReadPageCopyLink(const QByteArray& head) {
    // "NBAK", the format's version, the level, then the two GUIDs.
    if (head.size() < PageCopyLinkBytes || !head.startsWith("NBAK"))
        return std::nullopt;
    TPageCopyLink link;
    link.Level = Word(head, 6);
    if (link.Level < 1)
        return std::nullopt;
    link.Guid = GuidText(head, 8);
    link.BaseGuid = GuidText(head, 24);
    return link;
}
