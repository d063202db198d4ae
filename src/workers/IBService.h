#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

// An error reported by the Firebird/InterBase client library or server; the message is the server's
// status text.
class EIBNativeException : public Exception {
public:
    EIBNativeException(QString message, std::vector<long> errorCodes)
        : Exception(std::move(message)), FErrorCodes(std::move(errorCodes)) {}
    QString ClassName() const override { return QStringLiteral("EIBNativeException"); }
    bool HasErrorCode(long code) const {
        return std::find(FErrorCodes.begin(), FErrorCodes.end(), code) != FErrorCodes.end();
    }

private:
    std::vector<long> FErrorCodes;
};

enum TIBBackupOption {
    boIgnoreChecksum,
    boIgnoreLimbo,
    boMetadataOnly,
    boNoGarbageCollect,
    boOldDescriptions,
    boNonTransportable,
    boConvert,
    boExpand
};
using TIBBackupOptions = std::set<TIBBackupOption>;

enum TIBRestoreOption {
    roDeactivateIdx,
    roNoShadow,
    roNoValidity,
    roOneAtATime,
    roReplace,
    roUseAllSpace,
    roValidate,
    roFixFSSData,
    roFixFSSMetaData,
    roMetaDataOnly
};
using TIBRestoreOptions = std::set<TIBRestoreOption>;

// The message with every whole occurrence of the password (not inside a longer word or number) as "****":
// a short password must not garble the server's words.
QString MaskPassword(const QString& message, const QString& password);

quint32 BackupOptionWord(const TIBBackupOptions& options);
quint32 RestoreOptionWord(const TIBRestoreOptions& options);

// Service start requests (action and items), as bytes of the services API.
namespace IBRequest {
QByteArray Shutdown(const QString& database, quint32 timeoutSeconds);
QByteArray Online(const QString& database);
QByteArray Sweep(const QString& database);
QByteArray ValidateFull(const QString& database);
// Every user table and index of a live database; a table not locked within the timeout is left unchecked.
QByteArray ValidateOnline(const QString& database, quint32 lockTimeoutSeconds);
QByteArray PageBuffers(const QString& database, quint32 buffers);
QByteArray SweepInterval(const QString& database, quint32 interval);
QByteArray WriteModeAsync(const QString& database);
QByteArray WriteModeSync(const QString& database);
QByteArray AccessModeReadWrite(const QString& database);
QByteArray AccessModeReadOnly(const QString& database);
// Database triggers are skipped: an ON CONNECT trigger that refuses everyone must not stop the backup.
QByteArray Backup(const QString& database, const QString& backupFile, const TIBBackupOptions& options);
// The restored database is left read-write whatever the original was: it must still be configured.
QByteArray Restore(const QString& database, const QString& backupFile, const TIBRestoreOptions& options,
                   quint32 pageBuffers, quint32 pageSize);
// The header page statistics (gstat -h).
QByteArray HeaderStatistics(const QString& database);
// A copy of the pages of the live database (nbackup): level 0 every page, level N those changed since the
// last level N-1. Database triggers are skipped, as for Backup.
QByteArray BackupPages(const QString& database, const QString& file, quint32 level);
// The database rebuilt from a chain of page copies, level 0 first.
QByteArray RestorePages(const QString& database, const QStringList& files);
} // namespace IBRequest

// The client library answers SIGINT and SIGTERM by closing every connection, which would abort the
// request under way; the program treats those signals as a close request that lets the attempt finish.
// Call once at start; false when the library refused.
bool RefuseSignalShutdown();

// "host:service_mgr", or "host/port:service_mgr" for another port than 3050.
QString ServiceManagerName(const QString& host, int port);

// The role a services attachment asks for: it gives an account that holds the administrator role in the
// security database the rights it needs (creating the restored file); for any other account it is ignored.
inline constexpr const char* ServiceRole = "RDB$ADMIN";

// An empty database made by the server at `database`, as its own account, and left closed. Raises
// EIBNativeException.
void CreateEmptyDataBase(const QString& host, int port, const QString& user, const QString& password,
                         const QString& database);

// The database's owner, read through an attachment that skips database triggers (only its owner and
// the administrators may skip them: for anyone else they fire). Raises EIBNativeException.
QString ReadDataBaseOwner(const QString& host, int port, const QString& user, const QString& password,
                          const QString& database);

// How many page copies of `level` the database's own history records: a copy of level N is taken against
// the last one of level N-1. Raises EIBNativeException.
int PageBackupCount(const QString& host, int port, const QString& user, const QString& password,
                    const QString& database, int level);

// Takes the database out of the lock a page copy puts on it (ALTER DATABASE END BACKUP), merging the pages
// written meanwhile into it; also finishes a merge that a server stop cut short. Raises EIBNativeException.
void EndPageBackup(const QString& host, int port, const QString& user, const QString& password,
                   const QString& database);
// The same after locking the database again: for a database whose header says it is locked while the server
// holds it as normal and refuses to end a lock it did not begin (stopped as it began locking it). The new
// lock makes the delta file anew, so that only the pages written between the two are merged.
void RelockAndEndPageBackup(const QString& host, int port, const QString& user, const QString& password,
                            const QString& database);

// One attachment to a services manager for one request. Detach waits for the service to end and raises
// its error; an attachment left without Detach is detached quietly.
class TIBService {
public:
    // Raises EIBNativeException when the attach fails.
    TIBService(const QString& host, int port, const QString& user, const QString& password);
    ~TIBService();
    TIBService(const TIBService&) = delete;
    TIBService& operator=(const TIBService&) = delete;

    // Starts the action and reads its output to the end, each line handed to `onLine`. Raises
    // EIBNativeException when the start or the reading fails.
    void Run(const QByteArray& request, const std::function<void(const QString&)>& onLine);
    // Raises EIBNativeException with the service's error, also for an action that writes no output.
    void Detach();

private:
    unsigned int FHandle = 0;
    QString FPassword; // only to keep it out of error texts
};
