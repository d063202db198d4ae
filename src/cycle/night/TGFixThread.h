#pragma once

#include "ResultCodes.h"
#include "ResultTexts.h"
#include "TBaseIBThread.h"

// Maintains one database in place: offline, validation, configuration, and back online whatever
// happened in between.
class TGFixThread : public TBaseIBThread {
public:
    TGFixThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                TIBConnection Connection, QString DataBase, quint32 PageBuffers, TProgressBar* Progress,
                TLabel* StepLbl, bool CreateSuspended);

    QString GetErrorLibelle(qint32 ret) const override;

protected:
    void Execute() override;

    quint32 FPageBuffers;
};
