#include "TBaseIBThread.h"

#include "Settings.h"

namespace {

// The settings file has no built-in password: an absent IB_PASSWORD is reported, never guessed.
class ESettingsError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("ESettingsError"); }
};

} // namespace

TBaseIBThread::TBaseIBThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                             QString Serveur, QString DataBase, int Port, TProgressBar* Progress,
                             TLabel* StepLbl, bool CreateSuspended)
    : TBaseThread(std::move(OnTerminateThread), StdStream, std::move(FileLog), Progress, StepLbl,
                  CreateSuspended),
      FServeur(std::move(Serveur)), FDataBase(std::move(DataBase)), FPort(Port) {
    const TIniData ini = TIniData::Load(SettingsFilePath());
    FIBUser = ini.ReadString(SettingsKeys::GENERAL, QStringLiteral("IB_USER"));
    if (FIBUser.isEmpty())
        FIBUser = QStringLiteral("sysdba");
    FIBPassword = ini.ReadString(SettingsKeys::GENERAL, QStringLiteral("IB_PASSWORD"));
}

bool TBaseIBThread::RunRequests(std::initializer_list<QByteArray> requests, const TAcceptedAnswer& accepted) {
    try {
        if (FIBPassword.isEmpty())
            throw ESettingsError(
                QStringLiteral("Le mot de passe IB_PASSWORD de la section GENERAL du fichier de "
                               "paramètres est absent."));
        // One attachment per request: its detach tells how the request ended.
        for (const QByteArray& request : requests) {
            TIBService service(FServeur, FPort, FIBUser, FIBPassword);
            service.Run(request, [this](const QString& line) { DoServiceProgress(line); });
            service.Detach();
        }
        return true;
    } catch (const EIBNativeException& e) {
        if (accepted.code != 0 && e.HasErrorCode(accepted.code)) {
            AddLog(accepted.logLine);
            return true;
        }
        LogException(e);
        return false;
    } catch (const Exception& e) {
        LogException(e);
        return false;
    }
}

bool TBaseIBThread::SetDataBaseOnline(bool Online) {
    if (!Online)
        return RunRequests({IBRequest::Shutdown(FDataBase, 5)});
    return RunRequests({IBRequest::Online(FDataBase)},
                       {isc_bad_shutdown_mode, QStringLiteral("La base est déjà en ligne.")});
}

bool TBaseIBThread::ValidateDataBase(const QString& DataBase) {
    return RunRequests({IBRequest::Sweep(DataBase), IBRequest::ValidateFull(DataBase)});
}

bool TBaseIBThread::ConfigureDataBase(const QString& DataBase, int PageBuffers) {
    return RunRequests({IBRequest::PageBuffers(DataBase, quint32(PageBuffers)),
                        IBRequest::SweepInterval(DataBase, 0), IBRequest::WriteModeAsync(DataBase),
                        IBRequest::AccessModeReadWrite(DataBase)});
}

bool TBaseIBThread::BackupDataBase(const QString& DataBase, const QString& BackupFile,
                                   const TIBBackupOptions& Options) {
    return RunRequests({IBRequest::Backup(DataBase, BackupFile, Options)});
}

bool TBaseIBThread::RestoreDataBase(const QString& DataBase, const QString& BackupFile,
                                    const TIBRestoreOptions& Options, int PageBuffers, int PageSize) {
    return RunRequests(
        {IBRequest::Restore(DataBase, BackupFile, Options, quint32(PageBuffers), quint32(PageSize))});
}
