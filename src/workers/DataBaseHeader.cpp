#include "DataBaseHeader.h"

#include <QRegularExpression>
#include <QStringList>

void THeaderReader::Add(const QString& line) {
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
