#pragma once

#include "ResultCodes.h"
#include "TBaseIBThread.h"

// Maintains one database in place: offline, validation, configuration, and back online whatever
// happened in between.
class TGFixThread : public TBaseIBThread {
public:
    TGFixThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog, QString Serveur,
                QString DataBase, int Port, quint32 PageBuffers, TProgressBar* Progress, TLabel* StepLbl,
                bool CreateSuspended);

    QString GetErrorLibelle(qint32 ret) const override;

protected:
    void Execute() override;

    quint32 FPageBuffers;
};

// The text of a code outside a thread's table.
QString AutreErreurLibelle(qint32 ret);
