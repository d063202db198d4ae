#include "NextDossier.h"

#include "NightWindow.h"

#include <optional>

namespace {

constexpr qint64 DueAgeSeconds = 43200;

// Local wall-clock milliseconds on one continuous scale: a day is always 24 hours here, as the rule counts.
qint64 WallMs(const QDateTime& dt) {
    return dt.date().toJulianDay() * qint64(86400000) + dt.time().msecsSinceStartOfDay();
}

} // namespace

QString GetNextDossier(const std::vector<TDossierRow>& rows, double FDEBUT, double FFIN,
                       const QDateTime& now) {
    // T = today at midnight; an empty LAST is older than any real one (nullopt stands for it).
    std::optional<qint64> threshold = WallMs(QDateTime(now.date(), QTime(0, 0)));
    QString candidate;
    for (const TDossierRow& row : rows) {
        if (!threshold)
            break; // nothing is strictly earlier than the earliest
        if (!row.LAST || WallMs(*row.LAST) < *threshold) {
            candidate = row.DOSSIER;
            threshold = row.LAST ? std::optional<qint64>(WallMs(*row.LAST)) : std::nullopt;
        }
    }

    if (!TNightWindow{FDEBUT, FFIN}.Contains(now))
        return NextDossierAnswer::HorsPlageHoraire;

    if (threshold) {
        const qint64 diff = (WallMs(now) - *threshold) / 1000;
        if ((diff < 0 ? -diff : diff) < DueAgeSeconds)
            return NextDossierAnswer::CestTout;
    }
    return candidate;
}

QString NextDossierLabel(TNextDossierMoment moment, const QString& answer) {
    const bool hors = answer == NextDossierAnswer::HorsPlageHoraire;
    const bool tout = answer == NextDossierAnswer::CestTout;
    switch (moment) {
    case TNextDossierMoment::Reload:
        if (hors)
            return QStringLiteral("Hors Plage");
        if (tout)
            return QStringLiteral("Dernière base du Jour...");
        return QStringLiteral("Prochain Dossier : ") + answer;
    case TNextDossierMoment::Launch:
        if (hors)
            return NextDossierAnswer::HorsPlageHoraire;
        if (tout)
            return QStringLiteral(
                "Pas de prochaine Base, c'est la dernière qui est en cours de traitement...");
        return QStringLiteral("Prochain Dossier : ") + answer;
    case TNextDossierMoment::StartRequest:
        break;
    }
    return answer;
}
