#include "RunControl.h"

#include "Clock.h"
#include "ConsoleLine.h"
#include "CycleJournal.h"
#include "MailSender.h"
#include "MetricsFile.h"
#include "NextDossier.h"
#include "RunRules.h"
#include "StatusReport.h"
#include "SymmetricDS.h"
#include "TArchiveRestoreThread.h"
#include "TBaseBackRestBravikThread.h"
#include "TBaseIBThread.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <utility>

TRunControl::TRunControl(IRunView& view, TOptions options)
    : FView(view), FOptions(std::move(options)), FModel(FTable, FOptions.Formats) {
    tAuto.setInterval(10000);
    tmEstimate.setInterval(1000);
    connect(&tAuto, &QTimer::timeout, this, [this] { tAutoTimer(); });
    connect(&tmEstimate, &QTimer::timeout, this, [this] { tmEstimateTimer(); });
}

TRunControl::~TRunControl() = default;

void TRunControl::FormCreate(const QStringList& arguments) {
    FAutoFlag = false;
    FSuspendFlag = false;
    FCanCloseFlag = true;
    FView.SetStepControlsVisible(false);
    try {
        const TIniData ini = TIniData::Load(SettingsFilePath());
        FGeneral = LoadGeneralSettings(ini, SettingsFilePath(), FOptions.Formats);
        Warn(FGeneral.Warnings, false);
        FReport = LoadReportSettings(ini);
        FOffsite = LoadOffsiteSettings(ini, FGeneral.FBACKUP_MAX);
        FView.ShowPlage(FGeneral.PlageText);
        LoadDossiers();
        // Pruning keeps BACKUP_MAX archives per folder: one folder for every dossier prunes their archives
        // together.
        if (!FGeneral.FBACKUP_DIR.contains(QLatin1String("<DOSSIER>")) &&
            FTable.Rows().size() > size_t(FGeneral.FBACKUP_MAX))
            Warn({QStringLiteral(
                      "BACKUP_DIR (%1) ne contient pas <DOSSIER> et la table compte %2 dossiers pour "
                      "BACKUP_MAX=%3 : les archives des dossiers se suppriment entre elles")
                      .arg(FGeneral.FBACKUP_DIR)
                      .arg(FTable.Rows().size())
                      .arg(FGeneral.FBACKUP_MAX)},
                 false);
    } catch (const Exception& e) {
        FStartupFailed = true;
        FView.ShowError(e.Message());
        return;
    }
    WriteMetrics();
    FAutoFlag = arguments.value(1) == QLatin1String("AUTO");
    if (FAutoFlag) {
        FView.SetAutoMode();
        tAuto.start();
    }
    // Attempts killed half-way are repaired first, once the event loop runs.
    FRecoverMode = arguments.value(1) == QLatin1String("RECOVER");
    FRecoveryQueue = OpenJournals();
    if (FRecoverMode || !FRecoveryQueue.empty()) {
        QMetaObject::invokeMethod(
            this, [this] { RecoverNext(); }, Qt::QueuedConnection);
        return;
    }
    // Nothing could ever be due: an unattended run ends as after a finished day instead of waiting.
    const auto& rows = FTable.Rows();
    if (FAutoFlag &&
        std::none_of(rows.begin(), rows.end(), [](const TDossierRow& r) { return !r.IBFILE.isEmpty(); })) {
        Warn({QStringLiteral("Aucun dossier à traiter dans %1 (aucune section avec IBFILE) : fin du mode "
                             "automatique.")
                  .arg(SettingsFilePath())},
             false);
        QMetaObject::invokeMethod(
            this, [this] { GoIdle(true); }, Qt::QueuedConnection);
    }
}

TCycleSettings CycleSettingsFor(const TIniData& ini, const TDossierRow& row, const TGeneralSettings& general,
                                const QString& propertiesFile) {
    const QString& g = SettingsKeys::GENERAL;
    TCycleSettings s;
    s.Dossier = row.DOSSIER;
    s.DataBase = row.IBFILE;
    s.TavoService = row.TAVOSERVICE;
    s.BACKUP_MAX = general.FBACKUP_MAX;
    s.BACKUP_DIR = general.FBACKUP_DIR;
    s.ARCHIVE_APRES_REDEMARRAGE = general.FARCHIVE_APRES_REDEMARRAGE;
    s.VALIDATION_AVANT_ARRET = row.VALIDATION_AVANT_ARRET.value_or(general.FVALIDATION_AVANT_ARRET);
    s.BACKUP_WITH_OLD_IB = row.BACKUP_WITH_OLD_IB;
    s.BACKUP_Compression_7Z = row.BACKUP_Compression_7Z;
    s.PropertiesFile = propertiesFile;
    s.Offsite = LoadOffsiteSettings(ini, general.FBACKUP_MAX);
    s.BACKUP_PASSWORD = ini.ReadString(row.DOSSIER, QStringLiteral("BACKUP_PASSWORD"));
    if (s.BACKUP_PASSWORD.isEmpty())
        s.BACKUP_PASSWORD = ini.ReadString(g, QStringLiteral("BACKUP_PASSWORD"));
    TIBConnection& c = s.Connection;
    const QString ownUser = ini.ReadString(row.DOSSIER, QStringLiteral("IB_USER"));
    const QString ownPassword = ini.ReadString(row.DOSSIER, QStringLiteral("IB_PASSWORD"));
    if (!ownUser.isEmpty()) {
        // The dossier's own account (its database's owner) never gets the general account's password.
        c.User = ownUser;
        c.Password = ownPassword;
    } else {
        if (const QString user = ini.ReadString(g, QStringLiteral("IB_USER")); !user.isEmpty())
            c.User = user;
        c.Password = ownPassword.isEmpty() ? ini.ReadString(g, QStringLiteral("IB_PASSWORD")) : ownPassword;
        // Settings files written before the key existed rely on the built-in password.
        c.PasswordIsDefault = c.Password.isEmpty();
        if (c.PasswordIsDefault)
            c.Password = QString::fromLatin1(DefaultIBPassword);
    }
    // The dossier's own value, when it is a number, wins over the general one.
    bool isNumber = false;
    const int own =
        ini.ReadString(row.DOSSIER, QStringLiteral("IB_FORCED_WRITES")).trimmed().toInt(&isNumber);
    c.ForcedWrites =
        isNumber ? own == 1 : ini.ReadString(g, QStringLiteral("IB_FORCED_WRITES")).trimmed().toInt() == 1;
    return s;
}

std::vector<TJournalIndex::TEntry> TRunControl::OpenJournals() {
    std::vector<TJournalIndex::TEntry> found;
    const auto listed = [&found](const QString& journal) {
        return std::any_of(found.begin(), found.end(),
                           [&](const TJournalIndex::TEntry& e) { return e.Journal == journal; });
    };
    try {
        TJournalIndex index(TJournalIndex::FileFor(SettingsFilePath()));
        for (const TJournalIndex::TEntry& e : index.Entries()) {
            // Left by a kill between a journal's removal and its entry's.
            if (!QFileInfo::exists(e.Journal))
                index.Remove(e.Journal);
            else if (!listed(e.Journal))
                found.push_back(e);
        }
    } catch (const Exception& e) {
        Warn({e.Message()}, false);
    }
    // A journal whose entry could not be written is still found beside its database.
    for (const TDossierRow& row : FTable.Rows()) {
        const QString journal = JournalPath(row.IBFILE);
        if (!row.IBFILE.isEmpty() && QFileInfo::exists(journal) && !listed(journal))
            found.push_back({row.DOSSIER, QDir::current().absoluteFilePath(row.IBFILE), journal});
    }
    // An archive left over by a dossier's last attempt is finished by its next one, not at start.
    const auto pending = [this](const TJournalIndex::TEntry& e) {
        const TDossierRow* row = FTable.Locate(e.Dossier);
        if (!row || row->IBFILE.isEmpty() || JournalPath(row->IBFILE) != e.Journal)
            return false;
        try {
            const auto j = TCycleJournal::Load(e.Journal);
            return j && j->ArchivePending;
        } catch (const Exception&) {
            return false; // the recovery says what is wrong with it
        }
    };
    found.erase(std::remove_if(found.begin(), found.end(), pending), found.end());
    return found;
}

void TRunControl::TakeDossier(int row) {
    TakeDossier(FTable.Rows()[size_t(row)], row);
}

void TRunControl::TakeDossier(const TDossierRow& r, int row) {
    FCurrentRow = row;
    FCurrentRowData = r;
    FCurrentDossier = r.DOSSIER;
    FCurrentIB = r.IBFILE;
    FTAVOService = r.TAVOSERVICE;
    FBACKUP_WITH_OLD_IB = r.BACKUP_WITH_OLD_IB;
    FBACKUP_Compression_7Z = r.BACKUP_Compression_7Z;
}

void TRunControl::RecoverNext() {
    while (!FRecoveryQueue.empty() && !FStopRequested) {
        const TJournalIndex::TEntry entry = FRecoveryQueue.front();
        FRecoveryQueue.erase(FRecoveryQueue.begin());
        // Repaired by the journal's own paths: the dossier's section may name another file now, or be gone.
        const int row = FTable.IndexOf(entry.Dossier);
        TDossierRow dossier;
        if (row >= 0)
            dossier = FTable.Rows()[size_t(row)];
        dossier.DOSSIER = entry.Dossier;
        dossier.IBFILE = entry.DataBase;
        TakeDossier(dossier, row);
        FRecoveryJournal = entry.Journal;
        if (row >= 0)
            FView.SelectRow(row);
        try {
            FRecovering = true;
            LaunchAttempt(true);
            return;
        } catch (const Exception& e) {
            FView.ShowError(e.Message());
            ++FRecoveryFailures;
            HideAttempt();
        }
    }
    FRecovering = false;
    if (FRecoverMode)
        FExitCode = FRecoveryFailures > 0 ? 1 : 0;
    EndChain(); // the administrator hears of the interrupted attempts
    GoIdle(FRecoverMode);
}

void TRunControl::RecoveryFinished(TBaseThread* thread) {
    // What was repaired, for the system journal too.
    for (const QString& line : thread->Logs())
        if (line.contains(QStringLiteral(" - Reprise : ")))
            SayLine(QStringLiteral("Quillon : %1 : %2").arg(FCurrentDossier, line));
    if (thread->ReturnValue() != Code(TCycleResult::Interrupted))
        ++FRecoveryFailures;
    RecoverNext();
}

QString TRunControl::NextDossier() const {
    return GetNextDossier(FTable.Rows(), FGeneral.FDEBUT, FGeneral.FFIN, Clock::currentDateTime());
}

void TRunControl::LoadDossiers() {
    const TIniData ini = TIniData::Load(SettingsFilePath());
    QStringList warnings;
    const double total =
        FTable.LoadDossiers(ini, FGeneral.FGENERAL_BACKUP_Compression_7Z,
                            FGeneral.FGENERAL_BACKUP_WITH_OLD_IB, FOptions.Formats, &warnings);
    FModel.Reset();
    // A skipped section is something the administrator must see; an unreadable history value only costs
    // the row that value.
    QStringList sections, values;
    for (const QString& w : warnings)
        (w.startsWith(QLatin1String("Dossier ")) ? values : sections).append(w);
    Warn(sections, true);
    Warn(values, false);
    FView.ShowEstimTotal(EstimTotalText(total));
    FView.ShowNextDossier(NextDossierLabel(TNextDossierMoment::Reload, NextDossier()));
}

void TRunControl::Warn(const QStringList& warnings, bool inErrorBox) {
    for (const QString& w : warnings)
        if (!FWarned.contains(w)) {
            FWarned.insert(w);
            FView.ShowWarning(w, inErrorBox);
        }
}

void TRunControl::StartNextDossier() {
    const QString n = NextDossier();
    const int row = n.isEmpty() ? -1 : FTable.IndexOf(n);
    if (row < 0) {
        FView.ShowNextDossier(NextDossierLabel(TNextDossierMoment::StartRequest, n));
        return;
    }
    FView.SelectRow(row);
    StartCurrentDossier(row);
}

void TRunControl::StartCurrentDossier(int row) {
    if (FCanCloseFlag) // idle: a new chain begins
        FChainRecords.clear();
    TakeDossier(row);
    try {
        LaunchAttempt();
    } catch (const Exception& e) {
        // No cycle was started: say why and be idle again, the unattended timer still ticking.
        FView.ShowError(e.Message());
        HideAttempt();
        EndChain();
        GoIdle(false);
    }
}

void TRunControl::LaunchAttempt(bool recovery) {
    FView.SetBBREnabled(false);
    FView.ShowDossierEnCours(
        DossierEnCoursText(FCurrentDossier, FCurrentIB, FBACKUP_Compression_7Z, FBACKUP_WITH_OLD_IB));
    FView.ShowEtapeActuelle(QStringLiteral("Lancement.."));
    FCanCloseFlag = false;

    const TIniData ini = TIniData::Load(SettingsFilePath());
    const double d =
        StrToFloatDef(ini.ReadString(FCurrentDossier, QStringLiteral("TIME")), 0, FOptions.Formats);
    FEstimMax = int(std::ceil(std::max(d, 0.0)));
    FEstimPos = 0;
    FView.SetEstimation(true, FEstimMax, 0);
    FStopwatch.start();

    const QDateTime launched = Clock::currentDateTime();
    if (!recovery) {
        IniWriteString(SettingsFilePath(), FCurrentDossier, QStringLiteral("LAST"),
                       HistoryDateTimeToStr(launched, FOptions.Formats));
        if (TDossierRow* r = FTable.Locate(FCurrentDossier)) {
            r->LAST = launched;
            FModel.RowChanged(FTable.IndexOf(FCurrentDossier));
        }
        FView.ShowNextDossier(NextDossierLabel(TNextDossierMoment::Launch, NextDossier()));
    }

    TCycleSettings settings =
        CycleSettingsFor(ini, FCurrentRowData, FGeneral, FindPropertiesFile(FTAVOService));
    settings.JournalIndex = TJournalIndex::FileFor(SettingsFilePath());
    const QString fileLog = LogFolder(FCurrentDossier) + QLatin1Char('/') +
                            launched.toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                            (recovery ? QStringLiteral("_reprise.log") : QStringLiteral(".log"));
    auto* thread = TBaseThread::Create<TBaseBackRestBravikThread>(
        [this](TBaseThread* thread) { AttemptFinished(static_cast<TBaseBackRestBravikThread*>(thread)); },
        FOptions.StdStream, fileLog, settings, FView.StepBar(), FView.StepLabel(), true);
    thread->SetRecoverOnly(recovery, recovery ? FRecoveryJournal : QString());
    thread->SetOperationsDecorator(FOptions.Operations);
    FThreadPtr = thread;
    thread->start();

    FView.SetStepControlsVisible(true);
    tmEstimate.start();
}

bool TRunControl::StartRestore(int row, TRestoreRequest request) {
    if (!FCanCloseFlag || FThreadPtr) {
        FView.ShowError(QStringLiteral("Un traitement est en cours : la restauration attendra sa fin."));
        return false;
    }
    TakeDossier(row);
    try {
        const TIniData ini = TIniData::Load(SettingsFilePath());
        request.Settings = CycleSettingsFor(ini, FTable.Rows()[size_t(row)], FGeneral, QString());
    } catch (const Exception& e) {
        FView.ShowError(e.Message());
        return false;
    }
    FView.SetBBREnabled(false);
    FCanCloseFlag = false;
    FView.ShowDossierEnCours(QStringLiteral("Restauration : %1\n%2").arg(FCurrentDossier, request.Archive));
    FView.ShowEtapeActuelle(QStringLiteral("Lancement.."));
    FStopwatch.start();
    const QString fileLog = LogFolder(FCurrentDossier) + QLatin1Char('/') +
                            Clock::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                            QStringLiteral("_restauration.log");
    auto* thread = TBaseThread::Create<TArchiveRestoreThread>(
        [this](TBaseThread* t) { RestoreFinished(static_cast<TArchiveRestoreThread*>(t)); },
        FOptions.StdStream, fileLog, std::move(request), FView.StepBar(), FView.StepLabel(), true);
    thread->SetOperationsDecorator(FOptions.Operations);
    FThreadPtr = thread;
    thread->start();
    FView.SetStepControlsVisible(true);
    return true;
}

void TRunControl::RestoreFinished(TArchiveRestoreThread* thread) {
    HideAttempt();
    FThreadPtr = nullptr;
    const TRestoreOutcome& o = thread->Outcome();
    const qint32 code = thread->ReturnValue();
    FView.ShowStatus(TStatusPanel::DataBase, o.DataBase);
    FView.ShowStatus(TStatusPanel::Duration,
                     ElapsedStatusText(double(FStopwatch.nsecsElapsed()) / 1e9, FOptions.Formats));
    FView.ShowStatus(TStatusPanel::Result,
                     code == 0 ? thread->GetErrorLibelle(0) : QStringLiteral("Erreur : ") + o.Error);
    FView.Journal(QStringLiteral("Quillon : restauration de %1 depuis %2 : %3")
                      .arg(FCurrentDossier, thread->Request().Archive,
                           code == 0 ? thread->GetErrorLibelle(0) : o.Error));
    GoIdle(false);
}

QString TRunControl::FindPropertiesFile(const QString& service) {
    QString answer;
    LoadSYMDSInfos();
    for (const TSYMDSInfos& info : SYMDSInfos) {
        if (info.ServiceName != service)
            continue;
        QString f = info.Directory;
        while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
            f.chop(1);
        const QDir engines(f + QStringLiteral("/engines"));
        for (const QString& name : engines.entryList({QStringLiteral("*.properties")},
                                                     QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort))
            answer = f + QStringLiteral("/engines/") + name;
    }
    return answer;
}

void TRunControl::AttemptFinished(TBaseBackRestBravikThread* thread) {
    HideAttempt();
    if (FThreadPtr) {
        FThreadPtr = nullptr;
        TCycleOutcome outcome = thread->Outcome();
        outcome.Seconds = double(FStopwatch.nsecsElapsed()) / 1e9;
        try {
            SaveAttemptResult(outcome);
        } catch (const Exception& e) {
            FView.ShowError(e.Message());
        }
        // The attempt's log, for an administrator who wants to know why; the thread is freed after this.
        try {
            thread->SaveLog();
            KeepNewestLogs(QFileInfo(thread->FileLog()).absolutePath());
        } catch (const Exception& e) {
            SayLine(QStringLiteral("Quillon : ") + e.Message());
        }
        RecordAttempt(outcome);
        if (FRecovering)
            return RecoveryFinished(thread);
    }

    const QString n = NextDossier();
    const int row = n.isEmpty() ? -1 : FTable.IndexOf(n);
    const TChainDecision decision =
        DecideAfterAttempt(FSuspendFlag || FStopRequested, n, row >= 0, FAutoFlag);
    if (decision == TChainDecision::Chain) {
        FView.SelectRow(row);
        StartCurrentDossier(row);
        return;
    }
    try {
        LoadDossiers();
    } catch (const Exception& e) {
        FView.ShowError(e.Message());
    }
    EndChain();
    GoIdle(decision == TChainDecision::EndChainAndClose);
}

void TRunControl::SaveAttemptResult(const TCycleOutcome& outcome) {
    TDossierRow* row = FTable.Locate(FCurrentDossier);
    if (!row)
        return;
    const qint32 R = outcome.Code;
    const double E = outcome.Seconds;
    FView.ShowStatus(TStatusPanel::DataBase, FCurrentIB);
    FView.ShowStatus(TStatusPanel::Duration, ElapsedStatusText(E, FOptions.Formats));
    FView.ShowStatus(TStatusPanel::Result, ResultStatusText(R, outcome.Text));
    const QDateTime w = Clock::currentDateTime();
    // One replace of the file: a kill cannot leave LASTRESULT without the TIME and LASTOK that go with it.
    QList<QPair<QString, QString>> history{{QStringLiteral("LASTRESULT"), QString::number(R)}};
    if (R == 0) {
        history.append({QStringLiteral("TIME"), FloatToStr(E, FOptions.Formats)});
        history.append({QStringLiteral("LASTOK"), HistoryDateTimeToFixedStr(w, FOptions.Formats)});
    }
    // The archive this dossier's own cycle wrote: the backup directory may be shared by every dossier.
    if (!outcome.Archive.isEmpty())
        history.append({QStringLiteral("LASTARCHIVE"), outcome.Archive});
    if (outcome.Copy == TCycleOutcome::TCopy::Done)
        history.append(
            {QStringLiteral("LASTCOPIE"), HistoryDateTimeToFixedStr(outcome.CopyTime, FOptions.Formats)});
    IniWriteValues(SettingsFilePath(), FCurrentDossier, history);
    row->LASTRESULT = R;
    if (R == 0) {
        row->TIME = E;
        row->LASTOK = w;
    }
    if (!outcome.Archive.isEmpty())
        row->LASTARCHIVE = outcome.Archive;
    if (outcome.Copy == TCycleOutcome::TCopy::Done)
        row->LASTCOPIE = outcome.CopyTime;
    FModel.RowChanged(FTable.IndexOf(FCurrentDossier));
}

void TRunControl::tAutoTimer() {
    tAuto.stop();
    const QChar sep = FOptions.Formats.TimeSeparator;
    FView.ShowStatus(TStatusPanel::Clock,
                     Clock::currentDateTime().toString(QStringLiteral("HH'%1'mm'%1'ss").arg(sep)));
    if (FAutoFlag && FCanCloseFlag && !FSuspendFlag)
        StartNextDossier();
    tAuto.start();
}

void TRunControl::tmEstimateTimer() {
    // The bar steps by one and starts over at zero once past its maximum.
    FEstimPos = FEstimPos + 1 > FEstimMax ? 0 : FEstimPos + 1;
    FView.SetEstimation(true, FEstimMax, FEstimPos);
    FView.ShowTimeLeft(EstimateTimeLeftText(FEstimMax, FEstimPos));
}

void TRunControl::HideAttempt() {
    tmEstimate.stop();
    FView.SetEstimation(false, FEstimMax, FEstimPos);
    FView.ShowEtapeActuelle(QString());
    FView.SetStepControlsVisible(false);
    FView.ShowDossierEnCours(DossierEnCoursAucun);
}

void TRunControl::GoIdle(bool close) {
    FView.SetBBREnabled(!FAutoFlag);
    FCanCloseFlag = true;
    if (close || FStopRequested)
        FView.CloseWindow();
}

void TRunControl::RequestStop() {
    if (FCanCloseFlag) {
        FView.CloseWindow();
        return;
    }
    FStopRequested = true; // no chaining; the window closes once the attempt under way is recorded
    // The copy off the machine is caught up next time: it does not hold the stop up.
    if (auto* cycle = dynamic_cast<TBaseBackRestBravikThread*>(FThreadPtr.data()))
        cycle->StopOffsiteCopy();
}

QString TRunControl::LogFolder(const QString& dossier) const {
    return QFileInfo(SettingsFilePath()).absolutePath() + QStringLiteral("/logs/") + SafeFileName(dossier);
}

void TRunControl::KeepNewestLogs(const QString& folder) const {
    // Names are start times: in name order, oldest first.
    const QDir dir(folder);
    const QStringList logs = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    for (qsizetype i = 0; i + FOptions.KeptLogs < logs.size(); ++i)
        if (!QFile::remove(dir.filePath(logs[i])))
            SayLine(QStringLiteral("Quillon : impossible de supprimer ") + dir.filePath(logs[i]));
}

void TRunControl::RecordAttempt(const TCycleOutcome& outcome) {
    FView.Journal(AttemptLine(outcome));
    if (!outcome.Notice.isEmpty())
        SayLine(QStringLiteral("Quillon : %1 : %2").arg(outcome.Dossier, outcome.Notice));
    FChainRecords.push_back(outcome);
    FLastAttempts[outcome.Dossier] = outcome;
    WriteMetrics();
}

void TRunControl::WriteMetrics() {
    if (FReport.METRICS_FILE.isEmpty())
        return;
    std::vector<TDossierMetrics> metrics;
    for (const TDossierRow& row : FTable.Rows()) {
        TDossierMetrics m;
        m.Dossier = row.DOSSIER;
        m.LastAttempt = row.LAST;
        m.LastResult = row.LASTRESULT;
        m.LastSuccess = row.LASTOK;
        if (const auto seen = FLastAttempts.find(row.DOSSIER); seen != FLastAttempts.end())
            m.LastDuration = seen->second.Seconds;
        else if (row.LASTRESULT == 0 && row.LASTOK) // TIME is the last success's duration
            m.LastDuration = row.TIME;
        if (const QFileInfo archive(row.LASTARCHIVE); !row.LASTARCHIVE.isEmpty() && archive.exists())
            m.LastArchiveBytes = archive.size();
        if (FOffsite.Enabled()) {
            m.LastOffsiteCopy = row.LASTCOPIE;
            if (row.LAST)
                m.OffsiteCopyOk = !OffsiteCopyBehind(row.LAST, row.LASTCOPIE);
        }
        metrics.push_back(m);
    }
    QString error;
    if (!WriteMetricsFile(FReport.METRICS_FILE, MetricsText(metrics), error))
        SayLine(QStringLiteral("Quillon : impossible d'écrire les métriques %1 : %2")
                    .arg(FReport.METRICS_FILE, error));
}

void TRunControl::EndChain() {
    const std::vector<TAttemptRecord> records = std::exchange(FChainRecords, {});
    if (!ShouldSendReport(FReport.Mail, records))
        return;
    const QString host = FOptions.HostName.isEmpty() ? QSysInfo::machineHostName() : FOptions.HostName;
    QString error;
    if (SendReport(FReport.Mail, BuildNightReport(host, records), error))
        return;
    // Said where the administrator looks: the last attempt's log and the journal.
    const QString line = QStringLiteral("Envoi du rapport par courriel impossible : ") + error;
    SayLine(QStringLiteral("Quillon : ") + line);
    QFile log(records.back().LogFile);
    if (log.open(QIODevice::Append))
        log.write(TBaseThread::FormatLogLine(Clock::currentDateTime(), line).toLocal8Bit() + "\r\n");
}
