#include "OnlineValidation.h"

#include <QRegularExpression>

TOnlineValidation ReadOnlineValidation(const QStringList& lines) {
    static const QRegularExpression stamp(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}(?:\\.\\d+)?\\s+")),
        relation(QStringLiteral("^Relation \\d+ \\((.*)\\)$")),
        summary(QStringLiteral("^Relation \\d+ \\((.*)\\) : \\d+ ERRORS found$"));
    TOnlineValidation out;
    out.Ran = true;
    QString table;
    bool locked = true;
    for (const QString& line : lines) {
        const QString text = line.trimmed().remove(stamp).trimmed();
        if (const QRegularExpressionMatch m = summary.match(text); m.hasMatch()) {
            // A table it could not lock is counted as an error, but was never read.
            (locked ? out.Damaged : out.Busy) << m.captured(1);
            table.clear();
        } else if (const QRegularExpressionMatch r = relation.match(text); r.hasMatch()) {
            table = r.captured(1);
            locked = true;
        } else if (text.startsWith(QLatin1String("Acquire ")) &&
                   text.endsWith(QLatin1String("lock failed"))) {
            locked = false;
        } else if (text.startsWith(QLatin1String("Error:"))) {
            out.Damaged << (table.isEmpty() ? text : table);
        } else if (text.contains(QLatin1String("ERRORS found"))) {
            out.Damaged << text;
        } else if (text == QLatin1String("Validation finished")) {
            out.Finished = true;
        }
    }
    out.Damaged.removeDuplicates();
    return out;
}
