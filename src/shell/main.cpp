#include "Clock.h"
#include "IBService.h"
#include "Settings.h"
#include "StatusCommand.h"
#include "TFrm_MainBackup.h"

#include "ProcessSignals.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

namespace {

// Reads only and takes no lock: it answers while an unattended run works.
int Status(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const TStatusCommandResult r =
        RunStatusCommand(DefaultSettingsFilePath(), TFormatSettings::System(), Clock::currentDateTime());
    std::fputs(r.Text.toUtf8().constData(), stdout);
    return r.ExitCode;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "STATUS") == 0)
        return Status(argc, argv);
    // Without a desktop (cron, a systemd timer) the window lives off screen and errors go to standard error.
    // RECOVER runs at boot, before anyone logs in.
    const bool recover = argc > 1 && qstrcmp(argv[1], "RECOVER") == 0;
    if ((recover || !quillon::platform::HasDesktop()) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen");
    // A stop signal must not close the database connections under the attempt's feet.
    if (!RefuseSignalShutdown())
        std::fprintf(stderr,
                     "Quillon : le client Firebird refuse la protection contre les signaux d'arrêt\n");

    SetSettingsFilePath(DefaultSettingsFilePath());
    // One instance per settings file: two runs on one file would both write its history.
    quillon::platform::SingleInstanceLock instance("{0CED90EE-8F6C-4B4E-9119-592F36F9255D}",
                                                   QFile::encodeName(SettingsFilePath()).toStdString());
    if (!instance.Acquire()) {
        ShowErrorBox(nullptr, QStringLiteral("Erreur"),
                     QStringLiteral("Une instance de cette application est déjà en cours."));
        return recover ? 1 : 0;
    }

    TRunControl::TOptions options;
    options.Formats = TFormatSettings::System();
    using quillon::platform::HandleStream;
    TStdStream pump(HandleStream::Standard(HandleStream::Std::Input),
                    HandleStream::Standard(HandleStream::Std::Output),
                    HandleStream::Standard(HandleStream::Std::Error), false);
    // Lines on standard input carry no command: they are taken and dropped.
    pump.SetOnStdIn([](TStdStream* sender) {
        while (!sender->StdIn().readLine().trimmed().isEmpty()) {
        }
    });
    pump.Resume();
    options.StdStream = &pump;

    TFrm_MainBackup window(app.arguments(), options);
    // Nobody would read an error box: a run that cannot start ends, releasing the lock for the next one.
    if (headless && window.Control().StartupFailed())
        return 2;
    quillon::platform::OnTerminationRequest([&window] {
        QMetaObject::invokeMethod(
            &window, [&window] { window.RequestStop(); }, Qt::QueuedConnection);
    });
    window.show();
    app.exec();
    return window.Control().ExitCode();
}
