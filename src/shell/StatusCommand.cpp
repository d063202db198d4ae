#include "StatusCommand.h"

#include "DossierTableModel.h"
#include "Exception.h"
#include "LoadSettings.h"
#include "NextDossier.h"
#include "StatusReport.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Why this account cannot read the settings file, naming the right it lacks; empty when it can, or when the
// file is not there (the loader says that).
QString MissingRight(const QString& settingsPath) {
    const QFileInfo file(QDir::current().absoluteFilePath(settingsPath));
    // A folder it may not search hides the file: look from the top.
    QStringList folders;
    for (QDir d = file.absoluteDir(); !d.isRoot(); d.setPath(QFileInfo(d.path()).absolutePath()))
        folders.prepend(d.path());
    for (const QString& folder : std::as_const(folders)) {
        const QFileInfo fi(folder);
        if (!fi.exists())
            return {};
        if (!fi.isExecutable())
            return QStringLiteral("droit de traverser (x) le dossier %1 refusé (%2:%3)")
                .arg(folder, fi.owner(), fi.group());
    }
    if (!file.exists() || file.isReadable())
        return {};
    // Qt keeps one hexadecimal digit per class: owner, this user, group, others.
    const int p = file.permissions().toInt();
    return QStringLiteral("droit de lecture (r) refusé (%1:%2, mode 0%3%4%5)")
        .arg(file.owner(), file.group())
        .arg((p >> 12) & 7)
        .arg((p >> 4) & 7)
        .arg(p & 7);
}

} // namespace

TStatusCommandResult RunStatusCommand(const QString& settingsPath, const TFormatSettings& fs,
                                      const QDateTime& now) {
    // The monitoring account runs it: one line an alert can carry, saying what to grant.
    if (const QString missing = MissingRight(settingsPath); !missing.isEmpty()) {
        const TStatus s =
            UnknownStatus(QStringLiteral("Fichier de paramètres %1 illisible pour ce compte : %2")
                              .arg(settingsPath, missing));
        return {int(s.Level), s.Summary + QLatin1Char('\n')};
    }
    TSettings settings;
    try {
        // The history and the windows only: the passwords, kept where this account may not read them, are
        // not its business.
        settings = LoadSettings(settingsPath, fs, TSecrets::Skip);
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
                        DrillLate(settings.General.Drill.JOURS, r.LASTEXERCICE, now),
                        offsite ? r.LASTCOPIEINCONNUS.size() : 0, settings.PointsLate(r, now)});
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
