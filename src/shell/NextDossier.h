#pragma once

#include "DossierTable.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace NextDossierAnswer {
inline const QString HorsPlageHoraire = QStringLiteral("Hors Plage Horaire");
inline const QString CestTout = QStringLiteral("C'est tout pour Aujoud'hui");
} // namespace NextDossierAnswer

// The dossier due now, or why none is: a name, "Hors Plage Horaire", "C'est tout pour Aujoud'hui", or
// the empty text when every dossier was attempted today and it is noon or later.
// FDEBUT and FFIN are times of day as fractions of a day; `now` is local time.
QString GetNextDossier(const std::vector<TDossierRow>& rows, double FDEBUT, double FFIN,
                       const QDateTime& now);

// When the next-dossier label is set.
enum class TNextDossierMoment { Reload, Launch, StartRequest };

QString NextDossierLabel(TNextDossierMoment moment, const QString& answer);
