/*
 * Judges the state of the dossiers for a monitoring plugin and lays out a model as plain text. The
 * evaluation sorts the rows into one list per kind of trouble, and these lists alone then decide
 * the level, the wording and the counts. An error outranks the warnings but does not hide them.
 * The current time is passed in rather than read, so the same input gives the same answer.
 */
#include "StatusReport.h"

#include <QStringList>

#include <algorithm>

// A copy dated exactly at `last` is not behind: only an earlier one, or none, is.
bool OffsiteCopyBehind(const std::optional<QDateTime>& last, const std::optional<QDateTime>& lastCopie) {
    return last && (!lastCopie || *lastCopie < *last);
}

bool DrillLate(int jours, const std::optional<QDateTime>& last, const QDateTime& now) {
    // With `jours` at 30 the limit is 2 * 30 * 86400 = 5184000 seconds, and a drill exactly 60
    // days old is still in time. qint64(2) makes the whole product 64-bit, so a large `jours` does
    // not overflow an int.
    return jours > 0 && last && last->secsTo(now) > qint64(2) * jours * 86400;
}

TStatus EvaluateStatus(const std::vector<TStatusRow>& rows, int alerteJours, const QDateTime& now) {
    QStringList failed, late, behind, drills, unknown, points;
    for (const TStatusRow& r : rows) {
        // -1 stands for no finished attempt, so it goes to `late` instead of the errors. The else
        // keeps a failed dossier out of `late`, even when its last success is old. With
        // `alerteJours` at 2, a success 172800 seconds old passes and one of 172801 is late.
        if (r.LastResult != 0 && r.LastResult != -1)
            failed << QStringLiteral("%1 (%2)").arg(r.Dossier).arg(r.LastResult);
        else if (r.LastResult == -1 || !r.LastOk || r.LastOk->secsTo(now) > qint64(alerteJours) * 86400)
            late << r.Dossier;
        if (r.CopyBehind)
            behind << r.Dossier;
        if (r.UnknownThere > 0)
            unknown << QStringLiteral("%1 (%2)").arg(r.Dossier).arg(r.UnknownThere);
        // A failed drill takes precedence over a late one, so a dossier is listed once here.
        if (r.DrillFailed)
            drills << r.Dossier + QStringLiteral(" (en échec)");
        else if (r.DrillLate)
            drills << r.Dossier + QStringLiteral(" (trop ancien)");
        if (r.PointLate)
            points << r.Dossier;
    }
    // Performance data, added after the bar at each level this function returns. "alertes" counts
    // entries, not dossiers: one that is both late and behind adds 2.
    const QString perf =
        QStringLiteral(" | dossiers=%1 erreurs=%2 alertes=%3")
            .arg(rows.size())
            .arg(failed.size())
            .arg(late.size() + behind.size() + drills.size() + unknown.size() + points.size());
    QStringList warnings;
    if (!late.isEmpty())
        warnings << QStringLiteral("sans succès depuis plus de %1 jour(s) : %2")
                        .arg(alerteJours)
                        .arg(late.join(QStringLiteral(", ")));
    if (!behind.isEmpty())
        warnings << QStringLiteral("archives absentes de la destination externe : %1")
                        .arg(behind.join(QStringLiteral(", ")));
    if (!unknown.isEmpty())
        warnings << QStringLiteral("fichiers inconnus à la destination externe : %1")
                        .arg(unknown.join(QStringLiteral(", ")));
    if (!drills.isEmpty())
        warnings << QStringLiteral("exercice de restauration : %1").arg(drills.join(QStringLiteral(", ")));
    if (!points.isEmpty())
        warnings
            << QStringLiteral("points de restauration en retard : %1").arg(points.join(QStringLiteral(", ")));
    const QString lateText = warnings.join(QStringLiteral(" ; "));
    TStatus s;
    if (!failed.isEmpty()) {
        s.Level = TStatusLevel::Critical;
        s.Summary = QStringLiteral("QUILLON CRITICAL - %1 dossier(s) en erreur : %2")
                        .arg(failed.size())
                        .arg(failed.join(QStringLiteral(", ")));
        if (!warnings.isEmpty())
            s.Summary += QStringLiteral(" ; ") + lateText;
    } else if (!warnings.isEmpty()) {
        s.Level = TStatusLevel::Warning;
        s.Summary = QStringLiteral("QUILLON WARNING - ") + lateText;
    } else {
        // The level keeps its default, Ok.
        s.Summary = QStringLiteral("QUILLON OK - %1 dossier(s) sans erreur").arg(rows.size());
    }
    s.Summary += perf;
    return s;
}

QString TextTable(const QAbstractItemModel& model) {
    const int columns = model.columnCount(), rows = model.rowCount();
    std::vector<QStringList> cells(size_t(rows) + 1);
    std::vector<qsizetype> widths(size_t(columns), 0);
    std::vector<bool> right(size_t(columns), false);
    // Each line gains its cell for column `c` before the widths are measured, so line[c] exists by
    // then.
    for (int c = 0; c < columns; ++c) {
        cells[0] << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        for (int r = 0; r < rows; ++r)
            cells[size_t(r) + 1] << model.data(model.index(r, c), Qt::DisplayRole).toString();
        // The first row's alignment stands for the whole column, header included; without rows the
        // headers stay on the left.
        if (rows > 0)
            right[size_t(c)] =
                model.data(model.index(0, c), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight;
        for (const QStringList& line : cells)
            widths[size_t(c)] = std::max(widths[size_t(c)], line[c].size());
    }
    QString out;
    for (const QStringList& line : cells) {
        QString text;
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                text += QStringLiteral("  ");
            const int w = int(widths[size_t(c)]);
            text += right[size_t(c)] ? line[c].rightJustified(w) : line[c].leftJustified(w);
        }
        // Removes the padding after the last cells that hold text.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        out += text + QLatin1Char('\n');
    }
    return out;
}

// Carries no performance data, as no dossier was counted.
TStatus UnknownStatus(const QString& why) {
    return {TStatusLevel::Unknown, QStringLiteral("QUILLON UNKNOWN - ") + why};
}
