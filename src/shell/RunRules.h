#pragma once

#include <QDateTime>
#include <optional>

#include "RegionalFormats.h"

#include <QString>

// The four lines of lbl_DossierEncours while an attempt runs.
QString DossierEnCoursText(const QString& dossier, const QString& ib, qint32 compression7Z, qint32 withOldIB);
inline const QString DossierEnCoursAucun = QStringLiteral("Dossier en cours : Aucun");

// The time left of the attempt under way, from the estimate bar's maximum and position.
QString EstimateTimeLeftText(int maximum, int position);

// Status panel texts of a finished attempt.
QString ResultStatusText(qint32 code, const QString& message);
QString ElapsedStatusText(double seconds, const TFormatSettings& fs);

// What follows the end of an attempt.
enum class TChainDecision { Chain, EndChain, EndChainAndClose };
// Whether a restore drill follows a good night: drills every `jours` days (0: never) and the last one, if
// any, ended at `last`.
bool DrillDue(int jours, const std::optional<QDateTime>& last, const QDateTime& now);

TChainDecision DecideAfterAttempt(bool suspended, const QString& answer, bool answerIsADossier,
                                  bool autoMode);

// A dossier name made safe as one file-name component (no separators, no leading dot).
QString SafeFileName(const QString& name);
