#include "Program.h"

#include "Clock.h"
#include "ConsoleLine.h"
#include "ConsoleView.h"
#include "IBService.h"
#include "PointCommand.h"
#include "RestoreCommand.h"
#include "Settings.h"
#include "StatusCommand.h"
#include "TFrm_MainBackup.h"

#include "AtomicFile.h"
#include "FileVersion.h"
#include "ProcessSignals.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

// Reads only and takes no lock: it answers while an unattended run works.
int Status(int& argc, char** argv) {
    QCoreApplication app(argc, argv);
    const TStatusCommandResult r =
        RunStatusCommand(DefaultSettingsFilePath(), TFormatSettings::System(), Clock::currentDateTime());
    std::fputs(r.Text.toUtf8().constData(), stdout);
    return r.ExitCode;
}

// The state folder of the installed settings file is the units' (StateDirectory): a run from a shell may
// come before they ever made it.
void MakeStateFolder(const QString& settingsPath) {
    const QString state = ProgramFolders(settingsPath).State;
    std::string error;
    if (!QFileInfo(state).isDir() &&
        !quillon::platform::MakePrivateFolders(QFile::encodeName(state).toStdString(), error))
        SayLine(QStringLiteral("Quillon : impossible de créer le dossier d'état %1 : %2")
                    .arg(state, QString::fromLocal8Bit(error.c_str())));
}

// A stop signal is handled in the event loop: the attempt under way finishes first.
void StopOnTermination(TRunControl& control) {
    quillon::platform::OnTerminationRequest([&control] {
        QMetaObject::invokeMethod(
            &control, [&control] { control.RequestStop(); }, Qt::QueuedConnection);
    });
}

int RunHeadless(const QStringList& arguments, TRunControl::TOptions options) {
    TConsoleView view;
    TRunControl control(view, std::move(options));
    control.FormCreate(arguments);
    // Nobody would read an error box: a run that cannot start ends, releasing the lock for the next one.
    if (control.StartupFailed())
        return 2;
    StopOnTermination(control);
    QCoreApplication::exec();
    return control.ExitCode();
}

int RunWindow(const QStringList& arguments, TRunControl::TOptions options) {
    TFrm_MainBackup window(arguments, std::move(options));
    StopOnTermination(window.Control());
    window.show();
    QApplication::exec();
    return window.Control().ExitCode();
}

} // namespace

int RunProgram(int argc, char** argv, TOperationsDecorator operations) {
    if (argc > 1 && qstrcmp(argv[1], "--version") == 0) {
        std::printf("quillon %s\n", quillon::platform::ProgramVersionText().c_str());
        return 0;
    }
    SayQtMessages();
    if (argc > 1 && qstrcmp(argv[1], "STATUS") == 0)
        return Status(argc, argv);
    // Takes no lock, like STATUS: it reads, and only adds to the ledger of what each archive holds.
    if (argc > 1 && qstrcmp(argv[1], "ARCHIVES") == 0) {
        QCoreApplication app(argc, argv);
        MakeStateFolder(DefaultSettingsFilePath());
        return RunArchivesCommand(QCoreApplication::arguments(), DefaultSettingsFilePath());
    }
    // Without a desktop (cron, a systemd timer) there is no window; RECOVER runs at boot, before anyone
    // logs in.
    const bool recover = argc > 1 && qstrcmp(argv[1], "RECOVER") == 0;
    const bool restore = argc > 1 && qstrcmp(argv[1], "RESTORE") == 0;
    const bool drill = argc > 1 && qstrcmp(argv[1], "EXERCICE") == 0;
    const bool point = argc > 1 && qstrcmp(argv[1], "POINT") == 0;
    // An offscreen platform asked for by hand is no desktop either.
    const bool headless = recover || restore || drill || point || !quillon::platform::HasDesktop() ||
                          qgetenv("QT_QPA_PLATFORM") == QByteArrayLiteral("offscreen");
    const std::unique_ptr<QCoreApplication> app = headless ? std::make_unique<QCoreApplication>(argc, argv)
                                                           : std::make_unique<QApplication>(argc, argv);
    // A stop signal must not close the database connections under the attempt's feet.
    if (!RefuseSignalShutdown())
        SayLine(
            QStringLiteral("Quillon : le client Firebird refuse la protection contre les signaux d'arrêt"));

    const QString settingsPath = DefaultSettingsFilePath();
    MakeStateFolder(settingsPath);
    // One instance per settings file: two runs on one file would both write its history. No other account
    // may write where the lock lives: one could otherwise hold it and keep every run away while the timer
    // saw success. Restore points run beside an unattended run that waits for its evening: each locks the
    // database it works on instead, as the night and RESTORE do.
    using quillon::platform::SingleInstanceLock;
    SingleInstanceLock instance("{0CED90EE-8F6C-4B4E-9119-592F36F9255D}",
                                QFile::encodeName(settingsPath).toStdString(),
                                QFile::encodeName(ProgramFolders(settingsPath).Locks).toStdString());
    std::string why;
    if (const SingleInstanceLock::Result taken =
            point ? SingleInstanceLock::Result::Acquired : instance.Acquire(why);
        taken != SingleInstanceLock::Result::Acquired) {
        const bool busy = taken == SingleInstanceLock::Result::Busy;
        const QString text =
            busy ? QStringLiteral("Une instance de cette application est déjà en cours.")
                 : QStringLiteral("Impossible de vérifier qu'aucune autre instance ne tourne, "
                                  "rien n'est lancé : %1")
                       .arg(QString::fromLocal8Bit(why.c_str()));
        if (headless)
            SayLine(QStringLiteral("Erreur : ") + text);
        else
            ShowErrorBox(nullptr, QStringLiteral("Erreur"), text);
        if (!busy)
            return 2;
        return recover || restore || drill ? 1 : 0;
    }

    TRunControl::TOptions options;
    options.SettingsPath = settingsPath;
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
    options.Operations = std::move(operations);

    const QStringList arguments = QCoreApplication::arguments();
    if (restore)
        return RunRestoreCommand(arguments, settingsPath, &pump, options.Operations);
    if (drill)
        return RunDrillCommand(arguments, settingsPath, &pump, options.Operations);
    if (point)
        return RunPointCommand(arguments, settingsPath, &pump, options.Operations);
    return headless ? RunHeadless(arguments, std::move(options)) : RunWindow(arguments, std::move(options));
}
