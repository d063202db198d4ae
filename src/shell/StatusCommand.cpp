#include "StatusCommand.h"

#include "DossierTableModel.h"
#include "Exception.h"
#include "LoadSettings.h"
#include "NextDossier.h"
#include "StatusReport.h"

TStatusCommandResult RunStatusCommand(const QString& settingsPath, const TFormatSettings& fs,
                                      const QDateTime& now) {
    TSettings settings;
    try {
        settings = LoadSettings(settingsPath, fs);
    } catch (const Exception& e) {
        // Most errors name the file and the key already.
        const TStatus s = UnknownStatus(e.Message().contains(settingsPath)
                                            ? e.Message()
                                            : settingsPath + QStringLiteral(" : ") + e.Message());
        return {int(s.Level), s.Summary + QLatin1Char('\n')};
    }
    TDossierTable table;
    table.Assign(settings.Rows());
    const bool offsite = settings.General.Offsite.Enabled();
    std::vector<TStatusRow> rows;
    for (const TDossierRow& r : table.Rows())
        rows.push_back({r.DOSSIER, r.LASTRESULT, r.LASTOK, offsite && OffsiteCopyBehind(r.LAST, r.LASTCOPIE),
                        r.LASTEXERCICEOK == false,
                        DrillLate(settings.General.Drill.JOURS, r.LASTEXERCICE, now)});
    const TStatus s = EvaluateStatus(rows, settings.Report.ALERTE_JOURS, now);
    const TDossierTableModel model(table, fs);
    // The rule's own answer, also when it is a reason: the window's short labels say less out of context.
    QString next = GetNextDossier(table.Rows(), settings.FDEBUT, settings.FFIN, now);
    if (next.isEmpty())
        next = QStringLiteral("aucun avant demain");
    return {int(s.Level), s.Summary + QStringLiteral("\n\n") + TextTable(model) + QLatin1Char('\n') +
                              settings.PlageText + QLatin1Char('\n') + QStringLiteral("Prochain Dossier : ") +
                              next + QLatin1Char('\n')};
}
