/*
 * Words the French report on the attempts of one chain and decides whether it is worth sending.
 * The subject is settled first, from counts over the records, then repeated as the first line of
 * the body, above a few lines per attempt. The same two predicates, for a failed copy and for
 * unknown files, serve the subject, the body and the decision to send, so that these agree on what
 * is a problem. Log files are only named as attachments, not read.
 */
#include "NightReport.h"

#include "RegionalFormats.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// There is no default case: `None` leaves the switch and gets the last text.
QString ServiceText(TServiceNow s) {
    switch (s) {
    case TServiceNow::Running:
        return QStringLiteral("en marche");
    case TServiceNow::Stopped:
        return QStringLiteral("ARRÊTÉ");
    case TServiceNow::Unknown:
        return QStringLiteral("état inconnu");
    case TServiceNow::None:
        break;
    }
    return QStringLiteral("aucun");
}

bool CopyFailed(const TAttemptRecord& r) {
    return r.Copy == TCycleOutcome::TCopy::Failed;
}

bool UnknownThere(const TAttemptRecord& r) {
    return !r.UnknownThere.isEmpty();
}

} // namespace

// `Text` and the duration go into one arg() call, so a percent sequence inside `Text` is not
// replaced by the duration.
QString AttemptLine(const TAttemptRecord& r) {
    return QStringLiteral("%1 : %2 %3 (%4)")
        .arg(r.Dossier)
        .arg(r.Code)
        .arg(r.Text, FormatDuration(r.Seconds));
}

QString SizeText(qint64 bytes) {
    static const char* const units[] = {"Ko", "Mo", "Go", "To"};
    if (bytes < 1024)
        return QStringLiteral("%1 o").arg(bytes);
    // Units step by 1024: 1536 bytes give "1,5 Ko", and 2147483648 bytes, divided three times in
    // all, give "2,0 Go".
    double v = double(bytes) / 1024;
    int u = 0;
    // The bound on `u` keeps it inside `units`: beyond To the number just grows.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    return QString::number(v, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) + QLatin1Char(' ') +
           QLatin1String(units[u]);
}

TNightReport BuildNightReport(const QString& host, const std::vector<TAttemptRecord>& records) {
    TNightReport report;
    // Only the result code makes an error here: a failed copy or drill beside code 0 is not
    // counted.
    const auto errors =
        std::count_if(records.begin(), records.end(), [](const auto& r) { return r.Code != 0; });
    const auto failedCopies = std::count_if(records.begin(), records.end(), CopyFailed);
    report.Subject = errors > 0 ? QStringLiteral("Quillon %1 : %2 erreur(s) sur %3 dossier(s)")
                                      .arg(host)
                                      .arg(errors)
                                      .arg(records.size())
                                : QStringLiteral("Quillon %1 : %2 dossier(s) traité(s) sans erreur")
                                      .arg(host)
                                      .arg(records.size());
    // Added to either subject, because the error count ignores copies: one attempt with code 0 and
    // a failed copy gives "sans erreur, 1 copie(s) externe(s) en échec".
    if (failedCopies > 0)
        report.Subject += QStringLiteral(", %1 copie(s) externe(s) en échec").arg(failedCopies);
    if (std::any_of(records.begin(), records.end(), UnknownThere))
        report.Subject += QStringLiteral(", fichiers inconnus à la destination externe");
    QStringList lines;
    // The subject must be complete by now, since the body takes a copy of it.
    lines << report.Subject << QString();
    for (const TAttemptRecord& r : records) {
        // Only the file name is shown, without its folder, and a negative size is shown as 0.
        const QString archive =
            r.Archive.isEmpty()
                ? QStringLiteral("aucune")
                : QStringLiteral("%1 (%2)").arg(QFileInfo(r.Archive).fileName(),
                                                SizeText(std::max<qint64>(r.ArchiveBytes, 0)));
        lines << QStringLiteral("%1 : %2 %3 | durée %4 | archive %5 | service %6")
                     .arg(r.Dossier)
                     .arg(r.Code)
                     .arg(r.Text, FormatDuration(r.Seconds), archive, ServiceText(r.Service));
        if (!r.Notice.isEmpty())
            lines << QStringLiteral("  -> ") + r.Notice;
        QString copy;
        if (r.Copy == TCycleOutcome::TCopy::Done)
            copy = QStringLiteral("%1 : copie externe effectuée, %2 archive(s) envoyée(s)")
                       .arg(r.Dossier)
                       .arg(r.Copied.size());
        else if (CopyFailed(r))
            copy = QStringLiteral("%1 : copie externe en échec : %2").arg(r.Dossier, r.CopyReason);
        if (UnknownThere(r))
            copy += QStringLiteral(" ; ") + UnknownThereText(r.UnknownThere);
        if (!copy.isEmpty())
            lines << copy;
        if (!r.Drill.isEmpty())
            lines << QStringLiteral("%1 : %2").arg(r.Dossier, r.Drill);
        // A failed copy joins the log even when the attempt itself succeeded; a failed drill alone
        // does not.
        if ((r.Code != 0 || CopyFailed(r)) && !r.LogFile.isEmpty())
            report.Attachments << r.LogFile;
    }
    if (!report.Attachments.isEmpty())
        lines << QString() << QStringLiteral("Le journal de chaque tentative en erreur est joint.");
    report.Body = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    return report;
}

bool ShouldSendReport(const TMailSettings& mail, const std::vector<TAttemptRecord>& records) {
    if (!mail.Enabled() || records.empty())
        return false;
    // Unless reports are always wanted, one record with a problem is enough. A failed drill counts
    // too, although the subject does not mention it.
    return mail.ENVOI == TEnvoi::Toujours || std::any_of(records.begin(), records.end(), [](const auto& r) {
               return r.Code != 0 || CopyFailed(r) || r.DrillFailed || UnknownThere(r);
           });
}
