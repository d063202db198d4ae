/*
 * Reads and writes account names as the server keeps them, stops and starts a service, puts a
 * restored file in the database's place and checks what a rebuild produced. Disk, service and
 * server work goes through ICycleOperations, and no state is kept here between calls.
 * RestoreAndVerify judges what the restore printed, then hands the new file to CheckRebuilt;
 * SwapIn relies on the file id taken at the time of such a check. Refusals come back as values,
 * while exceptions from the operations pass through uncaught.
 */
#include "DataBaseSteps.h"

#include <QFileInfo>

using quillon::platform::ServiceState;

QString ServerUserName(const QString& setting) {
    const QString name = setting.trimmed();
    // A lone quote both starts and ends the name, so the length test sends it to the upper-casing.
    // Inside the quotes case is kept and a doubled quote is one: "app""User" gives app"User, while
    // appuser gives APPUSER.
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        return name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return name.toUpper();
}

QString UserSetting(const QString& owner) {
    // A name the server would read back unchanged needs no quotes: APPUSER stays as it is, but
    // appuser would be read as APPUSER, so it is written "appuser".
    if (ServerUserName(owner) == owner)
        return owner;
    return QLatin1Char('"') + QString(owner).replace(QStringLiteral("\""), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

QString OwnerRefusal(const QString& owner, const QString& user, const QString& dossier) {
    // Names are compared as the server stores them: "appuser" and APPUSER are two accounts.
    if (owner == ServerUserName(user))
        return {};
    // The three values go in by one call, so a %2 inside an account name is not taken for a
    // marker.
    return QStringLiteral("La base appartient à %1, pas à %2 : renseigner IB_USER=%1 et IB_PASSWORD dans la "
                          "section [%3].")
        .arg(UserSetting(owner), user, dossier);
}

bool StopDossierService(ICycleOperations& ops, TJournalKeeper& journal, const QString& service,
                        bool& stoppedHere, std::optional<TJournalStage> stopped) {
    stoppedHere = false;
    if (service.isEmpty())
        return true;
    if (ops.QueryServiceState(service) != ServiceState::Running)
        return true;
    journal.J.StoppedService = service;
    journal.Rewrite();
    ops.StopService(service);
    // Set before the wait: when the service does not reach Stopped, the caller gets false but
    // still learns that a stop was asked for.
    stoppedHere = true;
    if (stopped)
        journal.Write(*stopped);
    return WaitForServiceState(ops, service, ServiceState::Stopped);
}

bool RestartDossierService(ICycleOperations& ops, const QString& service) {
    ops.StartService(service);
    return WaitForServiceState(ops, service, ServiceState::Running);
}

TSwap SwapIn(ICycleOperations& ops, const QString& restored, const QString& D, const QString& restoredId) {
    if (!ops.Rename(restored, D))
        return TSwap::NotRenamed;
    // The id is read at D, once the rename is done: read at the old path, it would say nothing of
    // a file exchanged just afterwards.
    if (ops.PlainFileId(D) == restoredId)
        return TSwap::Done;
    // Replaced between the check and the rename: whatever it is leaves the database's place at once.
    ops.Rename(D, restored);
    return TSwap::Replaced;
}

QString SwapFailure(TSwap swap, const QString& restored, const QString& D) {
    switch (swap) {
    case TSwap::Done:
        return {};
    case TSwap::NotRenamed:
        return QStringLiteral("Renommage impossible de %1 en %2").arg(restored, D);
    case TSwap::Replaced:
        return QStringLiteral(
                   "La base restaurée a été remplacée par un autre fichier avant de prendre la place "
                   "de la base : ") +
               restored;
    }
    return {};
}

QString KeepRestoredAside(ICycleOperations& ops, const QString& restored, const QString& D) {
    const QString kept = KeptDataBaseName(D, TKeptDataBase::Restored, ops.Now());
    // A file already under the dated name is not overwritten: the restored one then keeps its
    // path, and that path is returned.
    return !ops.Exists(kept) && ops.Rename(restored, kept) ? kept : restored;
}

bool PutOriginalBack(ICycleOperations& ops, const QString& aside, const QString& D) {
    if (!ops.Rename(aside, D))
        return false;
    // If this raises, the original already has its name back at D; what is not assured is that the
    // rename would outlast a power cut.
    ops.FlushFolder(QFileInfo(D).absolutePath());
    return true;
}

TRestoreResult RestoreAndVerify(ICycleOperations& ops, ICycleObserver& observer, const TRestoreJob& job) {
    TRestoreResult r;
    TGbakOutput output;
    if (!ops.RestoreDataBase(job.DataBase, job.BackupFile, {roOneAtATime, roReplace}, job.PageBuffers,
                             job.PageSize, [&output](const QString& line) { output.Add(line); })) {
        r.Failure = TRestoreFailure::Restore;
        return r;
    }
    // Judge is called without a test, so a job must set it; Say may be left empty. Only Differs
    // ends the work here, and any other verdict goes on to the checks of the file.
    r.Verdict = job.Judge(output);
    if (r.Verdict.check == TRestoreCheck::Differs) {
        r.Failure = TRestoreFailure::Differs;
        return r;
    }
    if (!r.Verdict.logLine.isEmpty() && job.Say)
        job.Say(r.Verdict.logLine);
    TRestoreResult checked = CheckRebuilt(ops, observer, job.DataBase, job.Owner, job.PageSize);
    // CheckRebuilt starts from a fresh result, so the verdict is carried over or the caller would
    // lose it.
    checked.Verdict = r.Verdict;
    return checked;
}

TRestoreResult CheckRebuilt(ICycleOperations& ops, ICycleObserver& observer, const QString& db,
                            const QString& owner, int pageSize) {
    TRestoreResult r;
    // A restore makes the account it logs in as the owner of the new file.
    r.Owner = ops.DataBaseOwner(db);
    if (r.Owner.isEmpty()) {
        r.Failure = TRestoreFailure::Owner;
        return r;
    }
    if (r.Owner != owner) {
        r.Why = QStringLiteral("La base restaurée appartient à %1 au lieu de %2.").arg(r.Owner, owner);
        observer.Log(r.Why);
        r.Failure = TRestoreFailure::Owner;
        return r;
    }
    if (pageSize > 0) {
        const std::optional<TDataBaseHeader> header = ops.ReadHeader(db);
        // An unreadable header counts as 0, which cannot equal a size above 0: with 8192 asked
        // for, the check fails and the message gives 0.
        r.PageSize = header ? header->PageSize : 0;
        if (r.PageSize != pageSize) {
            r.Why = QStringLiteral("La base restaurée a des pages de %1 octets au lieu de %2.")
                        .arg(r.PageSize)
                        .arg(pageSize);
            observer.Log(r.Why);
            r.Failure = TRestoreFailure::PageSize;
        }
    }
    return r;
}
