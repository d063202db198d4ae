#include "OnlineValidation.h"

#include <QRegularExpression>

TOnlineValidation ReadOnlineValidation(const QStringList& lines) {
    static const QRegularExpression stamp(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}(?:\\.\\d+)?\\s+")),
        relation(QStringLiteral("^Relation \\d+ \\((.*)\\)$")),
        errors(QStringLiteral("^ : \\d+ ERRORS found$"));
    TOnlineValidation out;
    out.Ran = true;
    QString header, table; // the table being read, as its first line named it
    bool locked = true;
    for (const QString& line : lines) {
        const QString text = line.trimmed().remove(stamp).trimmed();
        // A table counts as read only by the closing line of the very table it began.
        if (!header.isEmpty() && text.startsWith(header)) {
            const QString rest = text.mid(header.size());
            if (rest == QLatin1String(" is ok")) {
                out.Ok << table;
                header.clear();
                continue;
            }
            if (errors.match(rest).hasMatch()) {
                // A table it could not lock is counted as an error, but was never read.
                (locked ? out.Damaged : out.Busy) << table;
                header.clear();
                continue;
            }
        }
        if (const QRegularExpressionMatch r = relation.match(text); r.hasMatch()) {
            if (!header.isEmpty())
                out.Unfinished << table;
            header = text;
            table = r.captured(1);
            locked = true;
        } else if (text.startsWith(QLatin1String("Acquire ")) &&
                   text.endsWith(QLatin1String("lock failed"))) {
            locked = false;
        } else if (text.startsWith(QLatin1String("Error:"))) {
            out.Damaged << (header.isEmpty() ? text : table);
        } else if (text.contains(QLatin1String("ERRORS found"))) {
            out.Damaged << text;
        } else if (text == QLatin1String("Validation finished")) {
            out.Finished = true;
        }
    }
    if (!header.isEmpty())
        out.Unfinished << table;
    out.Damaged.removeDuplicates();
    return out;
}
