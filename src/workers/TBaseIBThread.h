#pragma once

#include "IBService.h"
#include "TBaseThread.h"

// A worker that knows one database server and one database file on it, and offers the database
// maintenance operations. Each operation returns false after logging its error.
class TBaseIBThread : public TBaseThread {
public:
    // Firebird answers this to "bring online" for a database that is already online.
    static constexpr long isc_bad_shutdown_mode = 335544835;

protected:
    TBaseIBThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog, QString Serveur,
                  QString DataBase, int Port, TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended);

    virtual bool SetDataBaseOnline(bool Online);
    virtual bool ValidateDataBase(const QString& DataBase);
    virtual bool ConfigureDataBase(const QString& DataBase, int PageBuffers);
    virtual bool BackupDataBase(const QString& DataBase, const QString& BackupFile,
                                const TIBBackupOptions& Options);
    virtual bool RestoreDataBase(const QString& DataBase, const QString& BackupFile,
                                 const TIBRestoreOptions& Options, int PageBuffers, int PageSize);

    QString FServeur;
    QString FDataBase;
    int FPort;
    QString FIBUser;
    QString FIBPassword;

private:
    // The common frame: the requests in order, every output line logged, an error
    // logged as "!! Exception : " and turned into false. A failing request skips those after it.
    struct TAcceptedAnswer {
        long code = 0; // a server error that means success here
        QString logLine;
    };
    bool RunRequests(std::initializer_list<QByteArray> requests, const TAcceptedAnswer& accepted);
    bool RunRequests(std::initializer_list<QByteArray> requests) {
        return RunRequests(requests, TAcceptedAnswer());
    }
};
