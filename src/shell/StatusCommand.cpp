#include "StatusCommand.h"

#include "DossierTableModel.h"
#include "Exception.h"
#include "NextDossier.h"
#include "OffsiteCopy.h"
#include "ReportSettings.h"
#include "Settings.h"
#include "StatusReport.h"

TStatusCommandResult RunStatusCommand(const QString& settingsPath, const TFormatSettings& fs,
                                      const QDateTime& now) {
    TDossierTable table;
    TGeneralSettings general;
    TReportSettings report;
    TOffsiteSettings offsite;
    try {
        const TIniData ini = TIniData::Load(settingsPath);
        general = LoadGeneralSettings(ini, settingsPath, fs);
        report = LoadReportSettings(ini);
        offsite = LoadOffsiteSettings(ini, general.FBACKUP_MAX);
        table.LoadDossiers(ini, general.FGENERAL_BACKUP_Compression_7Z, general.FGENERAL_BACKUP_WITH_OLD_IB,
                           fs);
    } catch (const Exception& e) {
        // Most errors name the file and the key already.
        const TStatus s = UnknownStatus(e.Message().contains(settingsPath)
                                            ? e.Message()
                                            : settingsPath + QStringLiteral(" : ") + e.Message());
        return {int(s.Level), s.Summary + QLatin1Char('\n')};
    }
    std::vector<TStatusRow> rows;
    for (const TDossierRow& r : table.Rows())
        rows.push_back(
            {r.DOSSIER, r.LASTRESULT, r.LASTOK, offsite.Enabled() && OffsiteCopyBehind(r.LAST, r.LASTCOPIE)});
    const TStatus s = EvaluateStatus(rows, report.ALERTE_JOURS, now);
    const TDossierTableModel model(table, fs);
    // The rule's own answer, also when it is a reason: the window's short labels say less out of context.
    QString next = GetNextDossier(table.Rows(), general.FDEBUT, general.FFIN, now);
    if (next.isEmpty())
        next = QStringLiteral("aucun avant demain");
    return {int(s.Level), s.Summary + QStringLiteral("\n\n") + TextTable(model) + QLatin1Char('\n') +
                              general.PlageText + QLatin1Char('\n') + QStringLiteral("Prochain Dossier : ") +
                              next + QLatin1Char('\n')};
}
