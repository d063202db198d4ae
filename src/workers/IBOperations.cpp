/*
 * Runs database maintenance on a Firebird server and turns an Exception into log lines and a false
 * or empty result, so callers test the result and need no handler for it. Plain requests go
 * through RunRequests, which gives each one its own service attachment and sends its output to the
 * log. Page copies add guards around that path: the header or the history is read first, and a
 * file left by a failed request is removed after. Those removals rely on the earlier test that
 * nothing stood at the path.
 */
#include "IBOperations.h"

#include <QFile>
#include <QFileInfo>

// FLog is called without testing it, so the sink given here must hold a function.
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
        // The constructor does the login. Detach is called by name so that its error reaches the
        // handler below; the destructor would drop it.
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
        // Detached before the header is judged: a request that went wrong may say so only here,
        // and the lines received would then be worth nothing.
        service.Detach();
    } catch (const Exception& e) {
        FLog(QStringLiteral("Le serveur ne peut pas lire l'en-tête de la base %1 :").arg(DataBase));
        LogException(e);
        return std::nullopt;
    }
    // The server may end the request without an error and still print no full header, so the
    // reader has the last word.
    if (!header.Complete()) {
        FLog(QStringLiteral("Le serveur ne trouve pas d'en-tête de base dans %1.").arg(DataBase));
        return std::nullopt;
    }
    return header.Header();
}

// An empty answer covers two cases, a database that names no owner and one that cannot be read;
// the log tells them apart.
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

// Works through the list in order and stops at the first failure. A service runs one request and
// is detached before the next one starts, so the requests do not overlap on the database.
bool TIBOperations::RunRequests(std::initializer_list<QByteArray> requests, const TAcceptedAnswer& accepted,
                                const TLineSink& onLine) {
    const TIBConnection& c = FConnection;
    try {
        for (const QByteArray& request : requests) {
            TIBService service(c.Serveur, c.Port, c.User, c.Password);
            service.Run(request, [this, &onLine](const QString& line) {
                // The caller's function sees the line before the log does; most requests pass
                // none, and an empty function must not be called.
                if (onLine)
                    onLine(line);
                FLog(line);
            });
            service.Detach();
        }
        return true;
    } catch (const EIBNativeException& e) {
        // A code of 0 means that no error is acceptable. An accepted error ends the whole list
        // with true, so a caller that names a code should pass a single request, as
        // SetDataBaseOnline does.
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

// Makes the call repeatable: asking for the state the database is already in logs a line and
// returns true.
bool TIBOperations::SetDataBaseOnline(const QString& DataBase, bool Online) {
    // A database left in shutdown (by a crash, or by hand) answers the same "invalid target mode".
    if (!Online)
        return RunRequests({IBRequest::Shutdown(DataBase, 5)},
                           {isc_bad_shutdown_mode, QStringLiteral("La base est déjà arrêtée.")});
    return RunRequests({IBRequest::Online(DataBase)},
                       {isc_bad_shutdown_mode, QStringLiteral("La base est déjà en ligne.")});
}

bool TIBOperations::ValidateDataBase(const QString& DataBase) {
    // The sweep comes first so that the validation reads a database already cleared of old record
    // versions; if the sweep fails, the validation is not started.
    return RunRequests({IBRequest::Sweep(DataBase), IBRequest::ValidateFull(DataBase)}, TAcceptedAnswer());
}

// The sweep has a call of its own so that its output stays out of the lines ReadOnlineValidation
// reads. The timeout must not be negative: cast to quint32, -1 would become 4294967295.
TOnlineValidation TIBOperations::ValidateDataBaseOnline(const QString& DataBase, int LockTimeoutSeconds) {
    QStringList lines;
    if (!RunRequests({IBRequest::Sweep(DataBase)}, TAcceptedAnswer()) ||
        !RunRequests({IBRequest::ValidateOnline(DataBase, quint32(LockTimeoutSeconds))}, TAcceptedAnswer(),
                     [&lines](const QString& line) { lines << line; }))
        return {};
    return ReadOnlineValidation(lines);
}

// The access mode goes last because a database already read-only refuses the other three changes.
// A sweep interval of 0 turns the automatic sweep off.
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

namespace {

// A link counts even when it points nowhere: the server's exclusive creation fails on it too.
bool Exists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

// Call it only after a request that started with nothing at this path, otherwise it would delete a
// file that the request did not make.
void TIBOperations::RemoveLeftOver(const QString& path) {
    if (Exists(path) && QFile::remove(path))
        FLog(QStringLiteral("Fichier incomplet %1 supprimé.").arg(path));
}

// Tests go from the cheapest to the dearest: the level and the path locally, then the header, the
// history, and last a trial file made by the server. Each refusal logs its own reason.
bool TIBOperations::CanBackupPages(const QString& DataBase, const QString& File, int Level) {
    // BackupPages casts the level to quint32, where a negative one would turn into a huge level.
    if (Level < 0) {
        FLog(QStringLiteral("Niveau de copie des pages invalide : %1.").arg(Level));
        return false;
    }
    if (Exists(File)) {
        FLog(QStringLiteral("Le fichier %1 existe déjà : la copie des pages de la base n'y est pas écrite.")
                 .arg(File));
        return false;
    }
    // ReadHeader has already logged why there is no header, so nothing is added here.
    const std::optional<TDataBaseHeader> header = ReadHeader(DataBase);
    if (!header)
        return false;
    if (header->BackupState != TBackupState::Normal) {
        FLog(QStringLiteral(
                 "La base %1 est encore verrouillée par une copie de pages, en cours ou interrompue : "
                 "pas de nouvelle copie.")
                 .arg(DataBase));
        return false;
    }
    if (header->ReadOnly) {
        FLog(QStringLiteral("La base %1 est en lecture seule : le serveur ne peut pas la verrouiller pour en "
                            "copier les pages.")
                 .arg(DataBase));
        return false;
    }
    const TIBConnection& c = FConnection;
    // A copy of level 2 needs a level 1 in the history, and level 1 needs a level 0. Level 0
    // depends on nothing and skips the query.
    if (Level > 0) {
        try {
            if (PageBackupCount(c.Serveur, c.Port, c.User, c.Password, DataBase, Level - 1) == 0) {
                FLog(
                    QStringLiteral("L'historique de la base %1 ne connaît aucune copie de niveau %2 : pas de "
                                   "copie de niveau %3.")
                        .arg(DataBase)
                        .arg(Level - 1)
                        .arg(Level));
                return false;
            }
        } catch (const Exception& e) {
            FLog(QStringLiteral("Le serveur ne peut pas lire l'historique des copies de la base %1 :")
                     .arg(DataBase));
            LogException(e);
            return false;
        }
    }
    // The server's own rights decide, whatever the folder's mode tells this program: it makes a file there
    // the way it will make the copy.
    try {
        // The path is known to be free at this point, so a failure speaks of the server's rights
        // or its disk and not of an older file.
        CreateEmptyDataBase(c.Serveur, c.Port, c.User, c.Password, File);
    } catch (const Exception& e) {
        FLog(QStringLiteral("Le serveur ne peut pas créer le fichier %1 :").arg(File));
        LogException(e);
        return false;
    }
    // The trial file must be gone before the real copy, which needs a free path. It also shows
    // that this program can delete there, as RemoveLeftOver may have to.
    if (!QFile::remove(File)) {
        FLog(QStringLiteral("Le fichier d'essai %1 ne peut pas être supprimé.").arg(File));
        return false;
    }
    return true;
}

bool TIBOperations::BackupPages(const QString& DataBase, const QString& File, int Level,
                                const TLineSink& onLine) {
    if (!CanBackupPages(DataBase, File, Level))
        return false;
    // The level is not negative here, since CanBackupPages refused that, so the cast keeps its
    // value.
    if (RunRequests({IBRequest::BackupPages(DataBase, File, quint32(Level))}, TAcceptedAnswer(), onLine))
        return true;
    // The server removes its copy when it fails, not when it is stopped.
    RemoveLeftOver(File);
    return false;
}

// The target is tested first because RemoveLeftOver deletes whatever stands there after a failure.
// The header test needs a first file, so an empty list goes to the server without it.
bool TIBOperations::RestorePages(const QString& DataBase, const QStringList& Files, const TLineSink& onLine) {
    if (Exists(DataBase)) {
        FLog(QStringLiteral("La base %1 existe déjà : les copies de pages ne la remplacent pas.")
                 .arg(DataBase));
        return false;
    }
    // The server takes the first file's first page for a database header whatever the file holds: a level 1
    // copy there has it read sizes from a GUID.
    if (!Files.isEmpty() && !ReadHeader(Files.front())) {
        FLog(QStringLiteral("%1 n'est pas une copie de niveau 0 : la base %2 n'est pas reconstruite.")
                 .arg(Files.front(), DataBase));
        return false;
    }
    if (RunRequests({IBRequest::RestorePages(DataBase, Files)}, TAcceptedAnswer(), onLine))
        return true;
    // A chain refused past its level 0 leaves the levels already applied, still locked.
    RemoveLeftOver(DataBase);
    return false;
}

// Reads the header before and after the work and trusts it over the statement's own answer.
// Example: a database found merging may be finished by the attachment alone, END BACKUP then
// fails, yet the second header says Normal and the result is true.
bool TIBOperations::EndBackup(const QString& DataBase) {
    const std::optional<TDataBaseHeader> before = ReadHeader(DataBase);
    if (!before)
        return false;
    if (before->BackupState == TBackupState::Normal)
        return true;
    FLog(
        before->BackupState == TBackupState::Locked
            ? QStringLiteral("La base %1 est restée verrouillée par une copie de pages : le verrou est levé, "
                             "les pages écrites depuis y sont fusionnées.")
                  .arg(DataBase)
            : QStringLiteral("La fusion des pages écrites pendant une copie de la base %1 a été "
                             "interrompue : elle est achevée.")
                  .arg(DataBase));
    const TIBConnection& c = FConnection;
    // Held back and not logged at once, because the header read next may show that the error did
    // not matter.
    QString failure;
    try {
        EndPageBackup(c.Serveur, c.Port, c.User, c.Password, DataBase);
    } catch (const Exception& e) {
        // The attachment itself may have finished a merge, leaving the statement nothing to end.
        failure = ExceptionLogLine(e);
    }
    std::optional<TDataBaseHeader> after = ReadHeader(DataBase);
    // Stopped as it began locking the database, the server wrote the lock on the disk yet holds the database
    // as normal, and refuses to end a lock it did not begin: locked again and unlocked at once, the header
    // says what the server holds.
    if (after && after->BackupState == TBackupState::Locked && !failure.isEmpty()) {
        // Logged now because the second attempt either clears this text or overwrites it.
        FLog(failure);
        FLog(
            QStringLiteral("Le serveur tient la base %1 pour normale : elle est verrouillée de nouveau, puis "
                           "déverrouillée.")
                .arg(DataBase));
        try {
            RelockAndEndPageBackup(c.Serveur, c.Port, c.User, c.Password, DataBase);
            failure.clear();
        } catch (const Exception& e) {
            failure = ExceptionLogLine(e);
        }
        // Read again even when the second attempt failed, so that the decision below rests on the
        // present state.
        after = ReadHeader(DataBase);
    }
    // An unreadable header counts as a failure: without one, nothing shows that the lock is gone.
    if (after && after->BackupState == TBackupState::Normal) {
        FLog(QStringLiteral("La base %1 est revenue à son état normal.").arg(DataBase));
        return true;
    }
    FLog(QStringLiteral("Le serveur ne rend pas la base %1 à son état normal.").arg(DataBase));
    if (!failure.isEmpty())
        FLog(failure);
    return false;
}
