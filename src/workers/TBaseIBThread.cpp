/*
 * Hands each database maintenance call to the FIB member, which is given the connection, and
 * returns its result unchanged. The lines FIB reports come back through DoServiceProgress and so
 * join the worker's own log.
 */
#include "TBaseIBThread.h"

TBaseIBThread::TBaseIBThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                             TIBConnection Connection, QString DataBase, TProgressBar* Progress,
                             TLabel* StepLbl, bool CreateSuspended)
    : TBaseThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                  CreateSuspended),
      FDataBase(std::move(DataBase)),
      FIB(std::move(Connection), [this](const QString& line) { DoServiceProgress(line); }) {}

// Acts on FDataBase, the path given at construction. The operations below take their path from the
// caller, so one worker can validate or restore another file over the same connection.
bool TBaseIBThread::SetDataBaseOnline(bool Online) {
    return FIB.SetDataBaseOnline(FDataBase, Online);
}

bool TBaseIBThread::ValidateDataBase(const QString& DataBase) {
    return FIB.ValidateDataBase(DataBase);
}

bool TBaseIBThread::ConfigureDataBase(const QString& DataBase, int PageBuffers) {
    return FIB.ConfigureDataBase(DataBase, PageBuffers);
}

bool TBaseIBThread::BackupDataBase(const QString& DataBase, const QString& BackupFile,
                                   const TIBBackupOptions& Options) {
    return FIB.BackupDataBase(DataBase, BackupFile, Options);
}

bool TBaseIBThread::RestoreDataBase(const QString& DataBase, const QString& BackupFile,
                                    const TIBRestoreOptions& Options, int PageBuffers, int PageSize) {
    return FIB.RestoreDataBase(DataBase, BackupFile, Options, PageBuffers, PageSize);
}
