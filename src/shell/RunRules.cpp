/*
 * Stateless rules of the run: they turn an attempt's values into the French texts of the window,
 * decide what follows an attempt, and make names fit for files.
 */
#include "RunRules.h"

#include "DossierTable.h"
#include "NextDossier.h"

QString DossierEnCoursText(const QString& dossier, const QString& ib, qint32 compression7Z,
                           qint32 withOldIB) {
    return QStringLiteral("Dossier : %1\r\nFichier : %2\r\nNiveau Compression : %3\r\nAvec Ancien IB : %4")
        .arg(dossier, ib)
        .arg(compression7Z)
        .arg(withOldIB == 1 ? QStringLiteral("Oui") : QStringLiteral("Non"));
}

QString EstimateTimeLeftText(int maximum, int position) {
    // An attempt that outlasts its estimate shows zero: maximum 60 and position 75 give 0, not
    // -15.
    const int left = std::max(maximum - position, 0);
    return QStringLiteral("Estimation du temps restant :  ") + FormatDuration(left);
}

QString ResultStatusText(qint32 code, const QString& message) {
    return code == 0 ? QStringLiteral("OK : Terminé") : QStringLiteral("Erreur : ") + message;
}

QString ElapsedStatusText(double seconds, const TFormatSettings& fs) {
    // QString::number writes a dot whatever the locale, hence the replacement.
    QString s = QString::number(seconds, 'f', 3);
    s.replace(QLatin1Char('.'), fs.DecimalSeparator);
    return s;
}

TChainDecision DecideAfterAttempt(bool suspended, const QString& answer, bool answerIsADossier,
                                  bool autoMode) {
    if (!suspended && answer != NextDossierAnswer::CestTout &&
        answer != NextDossierAnswer::HorsPlageHoraire && answerIsADossier)
        return TChainDecision::Chain;
    // Suspension does not prevent this closing, while HorsPlageHoraire leaves the window open even
    // in automatic mode.
    if (answer == NextDossierAnswer::CestTout && autoMode)
        return TChainDecision::EndChainAndClose;
    return TChainDecision::EndChain;
}

QString SafeFileName(const QString& name) {
    QString out;
    for (QChar c : name)
        out += (c < QLatin1Char(' ') || QStringLiteral("/\\:*?\"<>|").contains(c)) ? QLatin1Char('_') : c;
    // The underscore ends the loop after one pass: ".." becomes "_.".
    while (out.startsWith(QLatin1Char('.')))
        out[0] = QLatin1Char('_');
    return out.isEmpty() ? QStringLiteral("_") : out;
}

bool DrillDue(int jours, const std::optional<QDateTime>& last, const QDateTime& now) {
    // With no earlier drill, one is due at once; with 7 days, it is due from exactly 604800
    // seconds.
    return jours > 0 && (!last || last->secsTo(now) >= qint64(jours) * 86400);
}
