#pragma once

#include "GbakOutput.h"
#include "IBService.h"
#include "TBaseThread.h"

// A worker that knows one database server and one database file on it, and offers the database
// maintenance operations. Each operation returns false after logging its error.
class TBaseIBThread : public TBaseThread {
public:
    // Firebird answers this to "bring online" for a database that is already online, and to "shut down"
    // for one already shut down.
    static constexpr long isc_bad_shutdown_mode = 335544835;
    // The administrator's password when the settings file gives none.
    static constexpr const char* DefaultIBPassword = "tulipcrow";

    // 1 = the configuration step sets synchronous (forced) writes; set before the thread starts.
    void SetForcedWrites(bool ForcedWrites) { FForcedWrites = ForcedWrites; }

protected:
    TBaseIBThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog, QString Serveur,
                  QString DataBase, int Port, TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended);

    // Attaches to the services manager and detaches; a refused login is logged with the server's reason.
    bool CheckCredentials();
    // The WARNING line when the built-in password is in use.
    void WarnOfDefaultPassword();
    // The database's page size from its header page, 0 when it cannot be read (logged).
    int DataBasePageSize(const QString& DataBase);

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
    bool FIBPasswordIsDefault = false;
    bool FForcedWrites = false;
    // What the last backup and the last restore printed about their work.
    TGbakOutput FBackupOutput;
    TGbakOutput FRestoreOutput;

private:
    // The common frame: the requests in order, every output line logged, an error
    // logged as "!! Exception : " and turned into false. A failing request skips those after it.
    struct TAcceptedAnswer {
        long code = 0; // a server error that means success here
        QString logLine;
    };
    bool RunRequests(std::initializer_list<QByteArray> requests, const TAcceptedAnswer& accepted,
                     const std::function<void(const QString&)>& onLine = {});
    bool RunRequests(std::initializer_list<QByteArray> requests,
                     const std::function<void(const QString&)>& onLine = {}) {
        return RunRequests(requests, TAcceptedAnswer(), onLine);
    }
};
