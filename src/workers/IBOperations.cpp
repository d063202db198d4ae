#include "IBOperations.h"

TIBOperations::TIBOperations(TIBConnection connection, TLineSink log)
    : FConnection(std::move(connection)), FLog(std::move(log)) {}

void TIBOperations::LogException(const std::exception& e) {
    FLog(ExceptionLogLine(e));
}

void TIBOperations::WarnOfDefaultPassword() {
    if (FConnection.PasswordIsDefault)
        FLog(QStringLiteral("WARNING : IB_PASSWORD absent du fichier de paramètres, le mot de passe "
                            "intégré par défaut est utilisé."));
}

bool TIBOperations::CheckCredentials() {
    WarnOfDefaultPassword();
    const TIBConnection& c = FConnection;
    try {
        TIBService(c.Serveur, c.Port, c.User, c.Password).Detach();
        return true;
    } catch (const Exception& e) {
        FLog(QStringLiteral("Connexion refusée par le serveur %1 pour l'utilisateur %2.")
                 .arg(c.Serveur, c.User));
        LogException(e);
        return false;
    }
}

std::optional<TDataBaseHeader> TIBOperations::ReadHeader(const QString& DataBase) {
    const TIBConnection& c = FConnection;
    THeaderReader header;
    try {
        // The statistics stay out of the log: the header is said where it changes.
        TIBService service(c.Serveur, c.Port, c.User, c.Password);
        service.Run(IBRequest::HeaderStatistics(DataBase),
                    [&header](const QString& line) { header.Add(line); });
        service.Detach();
    } catch (const Exception& e) {
        FLog(QStringLiteral("Le serveur ne peut pas lire l'en-tête de la base %1 :").arg(DataBase));
        LogException(e);
        return std::nullopt;
    }
    if (!header.Complete()) {
        FLog(QStringLiteral("Le serveur ne trouve pas d'en-tête de base dans %1.").arg(DataBase));
        return std::nullopt;
    }
    return header.Header();
}

QString TIBOperations::DataBaseOwner(const QString& DataBase) {
    const TIBConnection& c = FConnection;
    try {
        const QString owner = ReadDataBaseOwner(c.Serveur, c.Port, c.User, c.Password, DataBase);
        if (!owner.isEmpty())
            return owner;
        FLog(QStringLiteral("La base %1 ne nomme pas son propriétaire.").arg(DataBase));
    } catch (const Exception& e) {
        FLog(QStringLiteral("Le serveur refuse l'accès à la base %1 pour l'utilisateur %2 :")
                 .arg(DataBase, c.User));
        LogException(e);
    }
    return {};
}

bool TIBOperations::CreateDataBase(const QString& DataBase) {
    const TIBConnection& c = FConnection;
    try {
        CreateEmptyDataBase(c.Serveur, c.Port, c.User, c.Password, DataBase);
        return true;
    } catch (const Exception& e) {
        FLog(QStringLiteral("Le serveur ne peut pas créer la base %1 :").arg(DataBase));
        LogException(e);
        return false;
    }
}

bool TIBOperations::RunRequests(std::initializer_list<QByteArray> requests, const TAcceptedAnswer& accepted,
                                const TLineSink& onLine) {
    const TIBConnection& c = FConnection;
    try {
        for (const QByteArray& request : requests) {
            TIBService service(c.Serveur, c.Port, c.User, c.Password);
            service.Run(request, [this, &onLine](const QString& line) {
                if (onLine)
                    onLine(line);
                FLog(line);
            });
            service.Detach();
        }
        return true;
    } catch (const EIBNativeException& e) {
        if (accepted.code != 0 && e.HasErrorCode(accepted.code)) {
            FLog(accepted.logLine);
            return true;
        }
        LogException(e);
        return false;
    } catch (const Exception& e) {
        LogException(e);
        return false;
    }
}

bool TIBOperations::SetDataBaseOnline(const QString& DataBase, bool Online) {
    // A database left in shutdown (by a crash, or by hand) answers the same "invalid target mode".
    if (!Online)
        return RunRequests({IBRequest::Shutdown(DataBase, 5)},
                           {isc_bad_shutdown_mode, QStringLiteral("La base est déjà arrêtée.")});
    return RunRequests({IBRequest::Online(DataBase)},
                       {isc_bad_shutdown_mode, QStringLiteral("La base est déjà en ligne.")});
}

bool TIBOperations::ValidateDataBase(const QString& DataBase) {
    return RunRequests({IBRequest::Sweep(DataBase), IBRequest::ValidateFull(DataBase)}, TAcceptedAnswer());
}

TOnlineValidation TIBOperations::ValidateDataBaseOnline(const QString& DataBase, int LockTimeoutSeconds) {
    QStringList lines;
    if (!RunRequests({IBRequest::Sweep(DataBase)}, TAcceptedAnswer()) ||
        !RunRequests({IBRequest::ValidateOnline(DataBase, quint32(LockTimeoutSeconds))}, TAcceptedAnswer(),
                     [&lines](const QString& line) { lines << line; }))
        return {};
    return ReadOnlineValidation(lines);
}

bool TIBOperations::ConfigureDataBase(const QString& DataBase, int PageBuffers, bool ReadOnly) {
    return RunRequests(
        {IBRequest::PageBuffers(DataBase, quint32(PageBuffers)), IBRequest::SweepInterval(DataBase, 0),
         FConnection.ForcedWrites ? IBRequest::WriteModeSync(DataBase) : IBRequest::WriteModeAsync(DataBase),
         ReadOnly ? IBRequest::AccessModeReadOnly(DataBase) : IBRequest::AccessModeReadWrite(DataBase)},
        TAcceptedAnswer());
}

bool TIBOperations::BackupDataBase(const QString& DataBase, const QString& BackupFile,
                                   const TIBBackupOptions& Options, const TLineSink& onLine) {
    return RunRequests({IBRequest::Backup(DataBase, BackupFile, Options)}, TAcceptedAnswer(), onLine);
}

bool TIBOperations::RestoreDataBase(const QString& DataBase, const QString& BackupFile,
                                    const TIBRestoreOptions& Options, int PageBuffers, int PageSize,
                                    const TLineSink& onLine) {
    return RunRequests(
        {IBRequest::Restore(DataBase, BackupFile, Options, quint32(PageBuffers), quint32(PageSize))},
        TAcceptedAnswer(), onLine);
}
