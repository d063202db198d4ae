/*
 * Takes restore points one dossier after the other, waiting for each to end before starting the
 * next. The settings are loaded once, and the history they hold decides which dossiers are due.
 * Each finished attempt is handed to the recorder with its outcome and log, and a failure marks
 * the exit code without stopping the loop.
 */
#include "PointCommand.h"

#include "AttemptRecorder.h"
#include "Clock.h"
#include "ConsoleLine.h"
#include "ConsoleView.h"
#include "LoadSettings.h"
#include "NightWindow.h"
#include "RunToEnd.h"
#include "TPointThread.h"

#include <QElapsedTimer>

int RunPointCommand(const QStringList& arguments, const QString& settingsPath, TStdStream* pump,
                    const TOperationsDecorator& operations) {
    // The program name and POINT count as the first two arguments, so at most one dossier can be
    // named.
    if (arguments.size() > 3) {
        SayLine(QStringLiteral("Usage : quillon POINT [<DOSSIER>]"));
        return 2;
    }
    // Empty when no name was given, which below means every dossier that is due.
    const QString named = arguments.value(2);
    TSettings settings;
    try {
        settings = LoadSettings(settingsPath, TFormatSettings::System());
    } catch (const Exception& e) {
        SayLine(QStringLiteral("Erreur : ") + e.Message());
        return 2;
    }
    if (!named.isEmpty() && !settings.Dossier(named)) {
        SayLine(QStringLiteral("Erreur : Dossier inconnu dans %1 : %2").arg(settingsPath, named));
        return 2;
    }
    TConsoleView view;
    TAttemptRecorder recorder(
        TAttemptRecorder::TOptions::For(settings, settingsPath, TFormatSettings::System()), view);
    TDossierTable table;
    table.Assign(settings.Rows());

    int exitCode = 0;
    for (const TDossierRow& row : settings.Rows()) {
        // Never null: the rows come from the same Dossiers that are searched here.
        const TDossierSettings& d = *settings.Dossier(row.DOSSIER);
        // Named, it is taken now: before a risky change, say. Otherwise only when due.
        if (named.isEmpty() ? !PointDue(d.Cycle.POINTS_MINUTES, row.LASTPOINT, settings.Window(),
                                        Clock::currentDateTime())
                            : row.DOSSIER != named)
            continue;
        const QDateTime start = Clock::currentDateTime();
        QElapsedTimer took;
        took.start();
        const int code = RunToEnd<TPointThread>(
            pump, LogFile(settingsPath, row.DOSSIER, start, TLogFor::Point), d.Cycle, operations,
            QStringLiteral("le point de restauration"), [&](const TPointThread& t) {
                // A busy dossier is left before anything is recorded: its LASTPOINT does not move,
                // so it is still due at the next run.
                if (t.Busy()) {
                    SayLine(QStringLiteral("%1 : %2").arg(row.DOSSIER, t.GetErrorLibelle(0)));
                    return;
                }
                const TPointOutcome& o = t.Outcome();
                QString line = o.Ok ? QStringLiteral("point de restauration de niveau %1 pris (%2 s) : %3")
                                          .arg(o.Level)
                                          .arg(took.elapsed() / 1000)
                                          .arg(o.Archive)
                                    : QStringLiteral("point de restauration en échec : ") + o.Error;
                // A failed copy does not undo the point: it is recorded as taken but not copied,
                // and the command ends with 1.
                if (t.CopyTried() && !t.CopyOk()) {
                    line += QStringLiteral(" ; copie externe en échec : ") + t.CopyReason();
                    exitCode = 1;
                }
                recorder.PointFinished(table, row.DOSSIER,
                                       {o.Ok, o.Time, t.CopyTried() && t.CopyOk(), line, t.FileLog()});
            });
        if (code != 0)
            exitCode = 1;
    }
    return exitCode;
}
