#include "TBaseIBThread.h"

#include "Settings.h"

#include <QRegularExpression>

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
    // Settings files written before the key existed rely on the built-in password.
    FIBPasswordIsDefault = FIBPassword.isEmpty();
    if (FIBPasswordIsDefault)
        FIBPassword = QString::fromLatin1(DefaultIBPassword);
    FForcedWrites =
        ini.ReadString(SettingsKeys::GENERAL, QStringLiteral("IB_FORCED_WRITES")).trimmed().toInt() == 1;
}

void TBaseIBThread::WarnOfDefaultPassword() {
    if (FIBPasswordIsDefault)
        AddLog(QStringLiteral("WARNING : IB_PASSWORD absent du fichier de paramètres, le mot de passe "
                              "intégré par défaut est utilisé."));
}

bool TBaseIBThread::CheckCredentials() {
    WarnOfDefaultPassword();
    try {
        TIBService(FServeur, FPort, FIBUser, FIBPassword).Detach();
        return true;
    } catch (const Exception& e) {
        AddLog(QStringLiteral("Connexion refusée par le serveur %1 pour l'utilisateur %2.")
                   .arg(FServeur, FIBUser));
        LogException(e);
        return false;
    }
}

int TBaseIBThread::DataBasePageSize(const QString& DataBase) {
    static const QRegularExpression pageSize(QStringLiteral("^Page size\\s+(\\d+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    int size = 0;
    try {
        // The header statistics stay out of the log: only the figure matters.
        TIBService service(FServeur, FPort, FIBUser, FIBPassword);
        service.Run(IBRequest::HeaderStatistics(DataBase), [&size](const QString& line) {
            const QRegularExpressionMatch m = pageSize.match(line.trimmed());
            if (m.hasMatch())
                size = m.captured(1).toInt();
        });
        service.Detach();
    } catch (const Exception& e) {
        LogException(e);
        return 0;
    }
    if (size == 0)
        AddLog(QStringLiteral("Taille de page de %1 introuvable dans son en-tête.").arg(DataBase));
    return size;
}

bool TBaseIBThread::RunRequests(std::initializer_list<QByteArray> requests, const TAcceptedAnswer& accepted,
                                const std::function<void(const QString&)>& onLine) {
    try {
        // One attachment per request: its detach tells how the request ended.
        for (const QByteArray& request : requests) {
            TIBService service(FServeur, FPort, FIBUser, FIBPassword);
            service.Run(request, [this, &onLine](const QString& line) {
                if (onLine)
                    onLine(line);
                DoServiceProgress(line);
            });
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
    // A database left in shutdown (by a crash, or by hand) answers the same "invalid target mode".
    if (!Online)
        return RunRequests({IBRequest::Shutdown(FDataBase, 5)},
                           {isc_bad_shutdown_mode, QStringLiteral("La base est déjà arrêtée.")});
    return RunRequests({IBRequest::Online(FDataBase)},
                       {isc_bad_shutdown_mode, QStringLiteral("La base est déjà en ligne.")});
}

bool TBaseIBThread::ValidateDataBase(const QString& DataBase) {
    return RunRequests({IBRequest::Sweep(DataBase), IBRequest::ValidateFull(DataBase)});
}

bool TBaseIBThread::ConfigureDataBase(const QString& DataBase, int PageBuffers) {
    return RunRequests(
        {IBRequest::PageBuffers(DataBase, quint32(PageBuffers)), IBRequest::SweepInterval(DataBase, 0),
         FForcedWrites ? IBRequest::WriteModeSync(DataBase) : IBRequest::WriteModeAsync(DataBase),
         IBRequest::AccessModeReadWrite(DataBase)});
}

bool TBaseIBThread::BackupDataBase(const QString& DataBase, const QString& BackupFile,
                                   const TIBBackupOptions& Options) {
    FBackupOutput.Clear();
    return RunRequests({IBRequest::Backup(DataBase, BackupFile, Options)},
                       [this](const QString& line) { FBackupOutput.Add(line); });
}

bool TBaseIBThread::RestoreDataBase(const QString& DataBase, const QString& BackupFile,
                                    const TIBRestoreOptions& Options, int PageBuffers, int PageSize) {
    FRestoreOutput.Clear();
    return RunRequests(
        {IBRequest::Restore(DataBase, BackupFile, Options, quint32(PageBuffers), quint32(PageSize))},
        [this](const QString& line) { FRestoreOutput.Add(line); });
}
