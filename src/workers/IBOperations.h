#pragma once

#include "DataBaseHeader.h"
#include "IBService.h"
#include "OnlineValidation.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>

// Where the database server is and who the cycle is there; given by the caller, never read from the
// settings file here.
struct TIBConnection {
    QString Serveur = QStringLiteral("localhost");
    int Port = 3050;
    QString User = QStringLiteral("sysdba");
    QString Password;
    // The settings gave no password and the built-in one stands in.
    bool PasswordIsDefault = false;
    // The configuration step sets synchronous (forced) writes.
    bool ForcedWrites = false;
};

// The database maintenance requests to the services manager. Each returns false after its error was
// logged as "!! Exception : " + class + " - " + message; every line the server prints is logged too.
class TIBOperations {
public:
    using TLineSink = std::function<void(const QString&)>;

    // Firebird answers this to "bring online" for a database that is already online, and to "shut down"
    // for one already shut down.
    static constexpr long isc_bad_shutdown_mode = 335544835;

    TIBOperations(TIBConnection connection, TLineSink log);

    const TIBConnection& Connection() const { return FConnection; }

    // The WARNING line when the built-in password is in use.
    void WarnOfDefaultPassword();
    // Attaches to the services manager and detaches; a refused login is logged with the server's reason.
    bool CheckCredentials();
    // The database's header page, read through the services manager; none when the server cannot open
    // the file as a database (its reason logged).
    std::optional<TDataBaseHeader> ReadHeader(const QString& DataBase);
    // The database's owner; empty when it cannot be read (the reason logged).
    QString DataBaseOwner(const QString& DataBase);

    // An empty database made at `DataBase` by the server: the file belongs to the server's own account.
    bool CreateDataBase(const QString& DataBase);
    bool SetDataBaseOnline(const QString& DataBase, bool Online);
    bool ValidateDataBase(const QString& DataBase);
    // The sweep, then the online validation, on the database while it serves; each table waits at most
    // `LockTimeoutSeconds` for the writers that hold it.
    TOnlineValidation ValidateDataBaseOnline(const QString& DataBase, int LockTimeoutSeconds);
    // `ReadOnly` sets the access mode back to read-only as the last change.
    bool ConfigureDataBase(const QString& DataBase, int PageBuffers, bool ReadOnly = false);
    // `onLine` also sees each line the backup or restore prints, before it is logged.
    bool BackupDataBase(const QString& DataBase, const QString& BackupFile, const TIBBackupOptions& Options,
                        const TLineSink& onLine = {});
    bool RestoreDataBase(const QString& DataBase, const QString& BackupFile, const TIBRestoreOptions& Options,
                         int PageBuffers, int PageSize, const TLineSink& onLine = {});

    // A copy of the database's pages while it serves, written by the server as its own account: level 0
    // every page, level N those changed since the last level N-1 the database's history records. Refused
    // before the server is asked when the file exists, the database is not in its normal state, it has no
    // copy of level N-1, or the server cannot create the file: Firebird 3 answers each of these by closing
    // a descriptor that is not its own, its listening socket when it runs as a daemon.
    bool BackupPages(const QString& DataBase, const QString& File, int Level, const TLineSink& onLine = {});
    // The database rebuilt at `DataBase`, which must not exist, from a chain of page copies, level 0 first
    // (refused when the server cannot read the first as a database); nothing is left there when the server
    // refuses the chain or stops.
    bool RestorePages(const QString& DataBase, const QStringList& Files, const TLineSink& onLine = {});
    // A database left locked by a page copy (cut short by a server stop) taken out of the lock, the pages
    // written meanwhile merged into it, or left merging, its merge finished; true at once for a database in
    // its normal state. Not while a page copy of the database runs: it would cut it short.
    bool EndBackup(const QString& DataBase);

private:
    struct TAcceptedAnswer {
        long code = 0; // a server error that means success here
        QString logLine;
    };
    // The requests in order, one attachment each: its detach tells how the request ended. A failing
    // request skips those after it.
    bool RunRequests(std::initializer_list<QByteArray> requests, const TAcceptedAnswer& accepted,
                     const TLineSink& onLine = {});
    void LogException(const std::exception& e);
    bool CanBackupPages(const QString& DataBase, const QString& File, int Level);
    // Removes what a failed request left at `path`, where nothing was before it.
    void RemoveLeftOver(const QString& path);

    TIBConnection FConnection;
    TLineSink FLog;
};
