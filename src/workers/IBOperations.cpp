#include "IBOperations.h"

#include <QRegularExpression>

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

int TIBOperations::DataBasePageSize(const QString& DataBase) {
    static const QRegularExpression pageSize(QStringLiteral("^Page size\\s+(\\d+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const TIBConnection& c = FConnection;
    int size = 0;
    try {
        // The header statistics stay out of the log: only the figure matters.
        TIBService service(c.Serveur, c.Port, c.User, c.Password);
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
        FLog(QStringLiteral("Taille de page de %1 introuvable dans son en-tête.").arg(DataBase));
    return size;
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

bool TIBOperations::ConfigureDataBase(const QString& DataBase, int PageBuffers) {
    return RunRequests(
        {IBRequest::PageBuffers(DataBase, quint32(PageBuffers)), IBRequest::SweepInterval(DataBase, 0),
         FConnection.ForcedWrites ? IBRequest::WriteModeSync(DataBase) : IBRequest::WriteModeAsync(DataBase),
         IBRequest::AccessModeReadWrite(DataBase)},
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
