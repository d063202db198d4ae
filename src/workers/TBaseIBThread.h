#pragma once

#include "IBOperations.h"
#include "TBaseThread.h"

// A worker that knows one database server and one database file on it, and offers the database
// maintenance operations. Each operation returns false after logging its error.
class TBaseIBThread : public TBaseThread {
public:
    static constexpr long isc_bad_shutdown_mode = TIBOperations::isc_bad_shutdown_mode;

protected:
    TBaseIBThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                  TIBConnection Connection, QString DataBase, TProgressBar* Progress, TLabel* StepLbl,
                  bool CreateSuspended);

    void WarnOfDefaultPassword() { FIB.WarnOfDefaultPassword(); }

    virtual bool SetDataBaseOnline(bool Online);
    virtual bool ValidateDataBase(const QString& DataBase);
    virtual bool ConfigureDataBase(const QString& DataBase, int PageBuffers);
    virtual bool BackupDataBase(const QString& DataBase, const QString& BackupFile,
                                const TIBBackupOptions& Options);
    virtual bool RestoreDataBase(const QString& DataBase, const QString& BackupFile,
                                 const TIBRestoreOptions& Options, int PageBuffers, int PageSize);

    QString FDataBase;

private:
    TIBOperations FIB;
};
