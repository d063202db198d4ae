/*
 * Takes a database offline, validates it, configures it and brings it back online, keeping the
 * first failure as the return code. Execute splits this into two lambdas, so that restart follows
 * steps whether these succeed, stop early or throw an Exception.
 */
#include "TGFixThread.h"

TGFixThread::TGFixThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                         QString Serveur, QString DataBase, int Port, quint32 PageBuffers,
                         TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended)
    : TBaseIBThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), std::move(Serveur),
                    std::move(DataBase), Port, Progress, StepLbl, CreateSuspended),
      FPageBuffers(PageBuffers) {}

QString AutreErreurLibelle(qint32 ret) {
    return QStringLiteral("Autre erreur lors du traitement : ") + QString::number(ret);
}

QString TGFixThread::GetErrorLibelle(qint32 ret) const {
    switch (ret) {
    case 0:
        return QStringLiteral("Traitement effectué correctement.");
    case 1:
        return QStringLiteral("Erreur lors du shutdown de la base.");
    case 2:
        return QStringLiteral("Erreur lors de la validation de la base.");
    case 3:
        return QStringLiteral("Erreur lors du GFix de la base.");
    case 4:
        return QStringLiteral("Erreur lors du restart de la base.");
    case 5:
        return QStringLiteral("Exception lors du traitement.");
    default:
        return AutreErreurLibelle(ret);
    }
}

void TGFixThread::Execute() {
    // Holds until a step sets its own code. GetErrorLibelle has no case for 6, so it would show as
    // "Autre erreur lors du traitement : 6".
    SetReturnValue(6);
    auto restart = [this] {
        StepBanner(QStringLiteral("Restart de la base"));
        // An earlier failure wins: if validation set 2 and the restart fails too, the code stays
        // 2. Only a run that was at 0 becomes 4.
        if (!SetDataBaseOnline(true) && ReturnValue() == 0)
            SetReturnValue(4);
        ProgressStepIt();
    };
    auto steps = [this] {
        StepBanner(QStringLiteral("Shutdown de la base"));
        if (!SetDataBaseOnline(false))
            return SetReturnValue(1);
        ProgressStepIt();
        StepBanner(QStringLiteral("Validation de la base"));
        if (!ValidateDataBase(FDataBase))
            return SetReturnValue(2);
        ProgressStepIt();
        StepBanner(QStringLiteral("GFix de la base"));
        if (!ConfigureDataBase(FDataBase, 4096))
            return SetReturnValue(3);
        ProgressStepIt();
        SetReturnValue(0);
    };
    try {
        // Three steps come from the lambda above and the fourth from restart; a run that stops
        // early advances less.
        ProgressInit(4, pbstNormal);
        try {
            steps();
        } catch (const Exception&) {
            restart(); // the database comes back online also when an error is on its way out
            throw;
        }
        // Kept outside the inner try: an exception thrown here goes straight to the outer catch
        // and does not start a second restart.
        restart();
    } catch (const Exception& e) {
        LogException(e);
        SetReturnValue(5);
    }
}
