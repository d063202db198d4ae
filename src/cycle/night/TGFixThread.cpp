/*
 * Takes a database offline, validates it, configures it and brings it back online, reporting
 * through the thread's return value. Execute runs the parts in order; the first that fails sets
 * its own code and skips the rest. The return online follows on both ways out, a plain return or
 * an exception. GetErrorLibelle turns the resulting code into text.
 */
#include "TGFixThread.h"

TGFixThread::TGFixThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                         TIBConnection Connection, QString DataBase, quint32 PageBuffers,
                         TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended)
    : TBaseIBThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), std::move(Connection),
                    std::move(DataBase), Progress, StepLbl, CreateSuspended),
      FPageBuffers(PageBuffers) {}

QString TGFixThread::GetErrorLibelle(qint32 ret) const {
    switch (ret) {
    case Code(TGFixResult::Ok):
        return QStringLiteral("Traitement effectué correctement.");
    case Code(TGFixResult::ShutdownFailed):
        return QStringLiteral("Erreur lors du shutdown de la base.");
    case Code(TGFixResult::ValidationFailed):
        return QStringLiteral("Erreur lors de la validation de la base.");
    case Code(TGFixResult::GFixFailed):
        return QStringLiteral("Erreur lors du GFix de la base.");
    case Code(TGFixResult::RestartFailed):
        return QStringLiteral("Erreur lors du restart de la base.");
    case Code(TGFixResult::ExceptionCaught):
        return QStringLiteral("Exception lors du traitement.");
    default:
        return AutreErreurLibelle(ret);
    }
}

void TGFixThread::Execute() {
    // Not Ok, so while it stands, as when the steps throw, a failed return online cannot put
    // RestartFailed in its place.
    SetReturnValue(Code(TGFixResult::ExceptionEscaped));
    auto restart = [this] {
        StepBanner(QStringLiteral("Restart de la base"));
        // The first failure is the one reported: after ValidationFailed, a failed return online
        // leaves ValidationFailed.
        if (!SetDataBaseOnline(true) && ReturnValue() == Code(TGFixResult::Ok))
            SetReturnValue(Code(TGFixResult::RestartFailed));
        ProgressStepIt();
    };
    auto steps = [this] {
        StepBanner(QStringLiteral("Shutdown de la base"));
        if (!SetDataBaseOnline(false))
            return SetReturnValue(Code(TGFixResult::ShutdownFailed));
        ProgressStepIt();
        StepBanner(QStringLiteral("Validation de la base"));
        if (!ValidateDataBase(FDataBase))
            return SetReturnValue(Code(TGFixResult::ValidationFailed));
        ProgressStepIt();
        StepBanner(QStringLiteral("GFix de la base"));
        if (!ConfigureDataBase(FDataBase, 4096))
            return SetReturnValue(Code(TGFixResult::GFixFailed));
        ProgressStepIt();
        SetReturnValue(Code(TGFixResult::Ok));
    };
    try {
        WarnOfDefaultPassword();
        // One step each for shutdown, validation, configuration and restart. A failed part returns
        // before counting its own, so a failed validation ends the bar at 2 of 4.
        ProgressInit(4, pbstNormal);
        try {
            steps();
        } catch (...) {
            restart(); // the database comes back online whatever the error on its way out
            throw;
        }
        restart();
    } catch (const std::exception& e) {
        LogException(e);
        // An exception from the restart lands here too and replaces even an Ok set by the steps.
        SetReturnValue(Code(TGFixResult::ExceptionCaught));
    } catch (...) {
        AddLog(QStringLiteral("!! Exception : erreur inconnue"));
        SetReturnValue(Code(TGFixResult::ExceptionCaught));
    }
}
