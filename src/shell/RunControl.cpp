/*
 * Runs the program's long work one piece at a time on a worker thread and decides what comes next.
 * Start-up loads the settings and first drains the journals left open; after that the timer or the
 * operator starts dossiers. Launch gives each thread a handler for its end, which shows and
 * reports the result, then goes on to the next repair, a drill, the next dossier or GoIdle.
 * FCurrent is the dossier being worked on and FThreadPtr its thread; FCanCloseFlag is false while
 * work is under way, which holds back both a second start and an immediate close.
 */
#include "RunControl.h"

#include "Clock.h"
#include "ConsoleLine.h"
#include "NextDossier.h"
#include "OpenJournals.h"
#include "RestoreDrill.h"
#include "RunRules.h"
#include "SymmetricDS.h"
#include "TArchiveRestoreThread.h"
#include "TBaseBackRestBravikThread.h"
#include "TPointThread.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A dossier the settings do not list (one whose journal is repaired by its own paths): the general values.
TDossierSettings Unlisted(const TSettings& settings, const QString& dossier) {
    // The name goes into both the row and the cycle settings, since the row serves the display and
    // log names while the cycle goes to the thread.
    TDossierSettings d{TDossierRow{}, settings.General};
    d.Row.DOSSIER = d.Cycle.Dossier = dossier;
    return d;
}

} // namespace

TRunControl::TRunControl(IRunView& view, TOptions options)
    : FView(view), FOptions(std::move(options)), FModel(FTable, FOptions.Formats) {
    // The intervals are in milliseconds: ten seconds between looks for a due dossier, one second
    // between steps of the estimate. Neither timer runs yet; FormCreate starts the first,
    // LaunchAttempt the second.
    tAuto.setInterval(10000);
    tmEstimate.setInterval(1000);
    connect(&tAuto, &QTimer::timeout, this, [this] { tAutoTimer(); });
    connect(&tmEstimate, &QTimer::timeout, this, [this] { tmEstimateTimer(); });
}

TRunControl::~TRunControl() = default;

// Order matters here: settings, then leftovers of a drill, then repairs, and only then a first
// backup. A failure to load the settings ends start-up in the catch, with no timer started and no
// journal touched.
void TRunControl::FormCreate(const QStringList& arguments) {
    FAutoFlag = false;
    FSuspendFlag = false;
    FCanCloseFlag = true;
    FView.SetStepControlsVisible(false);
    try {
        FSettings = LoadSettings(FOptions.SettingsPath, FOptions.Formats);
        TAttemptRecorder::TOptions recorded =
            TAttemptRecorder::TOptions::For(FSettings, FOptions.SettingsPath, FOptions.Formats);
        recorded.KeptLogs = FOptions.KeptLogs;
        recorded.HostName = FOptions.HostName;
        FRecorder = std::make_unique<TAttemptRecorder>(std::move(recorded), FView);
        FView.ShowPlage(FSettings.PlageText);
        ShowDossiers();
    } catch (const Exception& e) {
        FStartupFailed = true;
        FView.ShowError(e.Message());
        return;
    }
    // What a drill killed half-way left: its scratch folder, and the scratch database in it.
    for (const QString& line : RemoveDrillLeftovers(FSettings.General.Drill.Journal))
        SayLine(QStringLiteral("Quillon : ") + line);
    FRecorder->WriteMetrics(FTable);
    // `value(1)` gives an empty text when there is no such argument, so a plain start is neither
    // AUTO nor RECOVER.
    FAutoFlag = arguments.value(1) == QLatin1String("AUTO");
    if (FAutoFlag) {
        FView.SetAutoMode();
        tAuto.start();
    }
    // Attempts killed half-way are repaired first, once the event loop runs.
    FRecoverMode = arguments.value(1) == QLatin1String("RECOVER");
    // RECOVER goes through RecoverNext even with nothing to repair, since that is where its exit
    // code is set and the window closed. In AUTO the return below skips the immediate start, and
    // the first dossier waits for a tick of the timer after the repairs.
    FRecoveryQueue = FindOpenJournals();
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
                  .arg(FOptions.SettingsPath)},
             false);
        // Queued, so that the window is asked to close once the event loop runs and not in the
        // middle of start-up.
        QMetaObject::invokeMethod(
            this, [this] { GoIdle(true); }, Qt::QueuedConnection);
        return;
    }
    // Unattended, the first due dossier starts once the event loop runs, not ten seconds later at the first
    // tick.
    if (FAutoFlag)
        QMetaObject::invokeMethod(
            this, [this] { tAutoTimer(); }, Qt::QueuedConnection);
}

// Each dossier is given with its database and its own journal index, beside the general index and
// the earlier one, so that journals are looked for in all of them.
std::vector<TJournalIndex::TEntry> TRunControl::FindOpenJournals() {
    std::vector<TJournalDossier> dossiers;
    for (const TDossierSettings& d : FSettings.Dossiers)
        dossiers.push_back({d.Row.DOSSIER, d.Cycle.DataBase, d.Cycle.JournalIndex});
    TOpenJournals open =
        OpenJournals(FSettings.General.JournalIndex, FSettings.EarlierJournalIndex, dossiers);
    Warn(open.Warnings, false);
    // `Entries` is a member of a local, which a plain return would copy; the warnings have been
    // read by now.
    return std::move(open.Entries);
}

// Joins two sources: the row comes from the table, which holds what this run has recorded, and the
// cycle settings from the settings last loaded. A dossier in the table but not in the settings
// gets the general values.
TDossierSettings TRunControl::DossierAt(int row) const {
    const TDossierRow& r = FTable.Rows()[size_t(row)];
    const TDossierSettings* d = FSettings.Dossier(r.DOSSIER);
    TDossierSettings dossier = d ? *d : Unlisted(FSettings, r.DOSSIER);
    dossier.Row = r;
    return dossier;
}

// FCurrent is a copy, so reloading the settings does not change the dossier under work. The
// handlers read it at the end of the thread and rely on no other dossier being taken meanwhile.
void TRunControl::TakeDossier(int row) {
    FCurrent = {row, DossierAt(row)};
}

// Starts one repair and returns; the handler of that repair calls this again for the next. The
// loop itself goes round only when a launch throws. A requested stop ends it with entries still in
// the queue.
void TRunControl::RecoverNext() {
    while (!FRecoveryQueue.empty() && !FStopRequested) {
        const TJournalIndex::TEntry entry = FRecoveryQueue.front();
        // Removed before the launch, so that an entry whose launch fails is counted once and not
        // tried again.
        FRecoveryQueue.erase(FRecoveryQueue.begin());
        // Repaired by the journal's own paths: the dossier's section may name another file now, or be gone.
        // What it may touch is the dossier's as the settings and the index give it.
        const int row = FTable.IndexOf(entry.Dossier);
        if (row >= 0)
            TakeDossier(row);
        else
            FCurrent = {-1, Unlisted(FSettings, entry.Dossier)};
        ForJournalRepair(FCurrent.Dossier.Cycle, entry, FSettings.EarlierJournalIndex);
        // The journal's database replaces the one in the section, so the screen and the status bar
        // name the file really being repaired.
        FCurrent.Dossier.Row.IBFILE = entry.DataBase;
        FRecoveryJournal = entry.Journal;
        if (row >= 0)
            FView.SelectRow(row);
        try {
            // Set before the launch: AttemptFinished reads it to send the end of a cycle repair to
            // RecoveryFinished instead of the next dossier.
            FRecovering = true;
            // A restore point's journal is its own work's: repaired under its database's lock, its history
            // left as it is.
            if (entry.Journal ==
                JournalPath(FCurrent.Dossier.Cycle.JournalIndex, entry.DataBase, TWorkKind::Point))
                LaunchPointRepair();
            else
                LaunchAttempt(true);
            return;
        } catch (const Exception& e) {
            FView.ShowError(e.Message());
            ++FRecoveryFailures;
            HideAttempt();
        }
    }
    // Lowered before going idle; left set, it would make the next ordinary backup end as a repair.
    FRecovering = false;
    if (FRecoverMode)
        FExitCode = FRecoveryFailures > 0 ? 1 : 0;
    FRecorder->EndChain(); // the administrator hears of the interrupted attempts
    GoIdle(FRecoverMode);
}

// The journal is handed over in the `prepare` step, which Launch runs before the thread starts.
void TRunControl::LaunchPointRepair() {
    FView.SetBBREnabled(false);
    FView.ShowDossierEnCours(
        QStringLiteral("Reprise d'un point de restauration : %1").arg(FCurrent.Dossier.Row.DOSSIER));
    FView.ShowEtapeActuelle(QStringLiteral("Lancement.."));
    FCanCloseFlag = false;
    Launch(&TRunControl::PointRepairFinished, TLogFor::Recovery, Clock::currentDateTime(),
           FCurrent.Dossier.Cycle, [this](TPointThread& thread) { thread.SetRepairOnly(FRecoveryJournal); });
}

// Here success is return value 0, unlike a cycle's repair. A log that cannot be saved is said but
// does not count as a failed repair, and the next entry is taken in either case.
void TRunControl::PointRepairFinished(TPointThread* thread) {
    HideAttempt();
    FThreadPtr = nullptr;
    try {
        thread->SaveLog();
    } catch (const Exception& e) {
        SayLine(QStringLiteral("Quillon : ") + e.Message());
    }
    FView.Journal(QStringLiteral("Quillon : %1 : %2")
                      .arg(FCurrent.Dossier.Row.DOSSIER, thread->GetErrorLibelle(thread->ReturnValue())));
    for (const QString& line : thread->Logs())
        if (line.contains(QStringLiteral(" - Reprise : ")))
            SayLine(QStringLiteral("Quillon : %1 : %2").arg(FCurrent.Dossier.Row.DOSSIER, line));
    if (thread->ReturnValue() != 0)
        ++FRecoveryFailures;
    RecoverNext();
}

void TRunControl::RecoveryFinished(TBaseThread* thread) {
    // What was repaired, for the system journal too.
    for (const QString& line : thread->Logs())
        if (line.contains(QStringLiteral(" - Reprise : ")))
            SayLine(QStringLiteral("Quillon : %1 : %2").arg(FCurrent.Dossier.Row.DOSSIER, line));
    // A cycle repaired as it should be ends with the code Interrupted, so any other value, 0
    // included, counts as a failure.
    if (thread->ReturnValue() != Code(TCycleResult::Interrupted))
        ++FRecoveryFailures;
    RecoverNext();
}

QString TRunControl::NextDossier() const {
    return GetNextDossier(FTable.Rows(), FSettings.FDEBUT, FSettings.FFIN, Clock::currentDateTime());
}

// Loaded into `fresh` first: if the file cannot be read, the exception leaves the present settings
// whole. The fields not moved below keep the values of the start.
void TRunControl::LoadDossiers() {
    // The daily window, the report and the metrics stay those of the start.
    TSettings fresh = LoadSettings(FOptions.SettingsPath, FOptions.Formats);
    FSettings.General = std::move(fresh.General);
    FSettings.Dossiers = std::move(fresh.Dossiers);
    FSettings.Warnings = std::move(fresh.Warnings);
    FSettings.SkippedSections = std::move(fresh.SkippedSections);
    ShowDossiers();
}

// The table is filled before the model is reset, because the model shows what the table holds.
// NextDossier at the end reads the new rows too.
void TRunControl::ShowDossiers() {
    FTable.Assign(FSettings.Rows());
    FModel.Reset();
    // A skipped section is something the administrator must see; a value not taken costs only that value.
    Warn(FSettings.SkippedSections, true);
    Warn(FSettings.Warnings, false);
    FView.ShowEstimTotal(EstimTotalText(FTable.EstimTotal()));
    FView.ShowNextDossier(NextDossierLabel(TNextDossierMoment::Reload, NextDossier()));
}

// Each text is shown once in the life of this object, so reloading the settings after every chain
// does not repeat the same warnings.
void TRunControl::Warn(const QStringList& warnings, bool inErrorBox) {
    for (const QString& w : warnings)
        if (!FWarned.contains(w)) {
            FWarned.insert(w);
            FView.ShowWarning(w, inErrorBox);
        }
}

void TRunControl::StartNextDossier() {
    const QString n = NextDossier();
    // Gives -1 both when nothing is due and when the name is not in the table; either way only the
    // label changes and nothing starts.
    const int row = n.isEmpty() ? -1 : FTable.IndexOf(n);
    if (row < 0) {
        FView.ShowNextDossier(NextDossierLabel(TNextDossierMoment::StartRequest, n));
        return;
    }
    FView.SelectRow(row);
    StartCurrentDossier(row);
}

void TRunControl::StartCurrentDossier(int row) {
    TakeDossier(row);
    try {
        LaunchAttempt();
    } catch (const Exception& e) {
        // No cycle was started: say why and be idle again, the unattended timer still ticking.
        FView.ShowError(e.Message());
        HideAttempt();
        FRecorder->EndChain();
        GoIdle(false);
    }
}

// T is deduced from the handler alone. The type_identity_t keeps `prepare` out of the deduction,
// so that a plain lambda can be passed for it.
template <class T, class Work>
void TRunControl::Launch(void (TRunControl::*finished)(T*), TLogFor kind, const QDateTime& when, Work work,
                         const std::type_identity_t<std::function<void(T&)>>& prepare) {
    // The cast in the handler is sound because Create is asked for that same T.
    T* thread = TBaseThread::Create<T>(
        [this, finished](TBaseThread* t) { (this->*finished)(static_cast<T*>(t)); }, FOptions.StdStream,
        LogFile(FOptions.SettingsPath, FCurrent.Dossier.Row.DOSSIER, when, kind), std::move(work),
        FView.StepBar(), FView.StepLabel(), true);
    // The preparation and the decorator must be in place before start(), since the thread may read
    // them as soon as it runs. FThreadPtr is set before it as well, so the handler finds it
    // filled.
    if (prepare)
        prepare(*thread);
    thread->SetOperationsDecorator(FOptions.Operations);
    FThreadPtr = thread;
    thread->start();
    FView.SetStepControlsVisible(true);
}

void TRunControl::LaunchAttempt(bool recovery) {
    const TDossierRow& dossier = FCurrent.Dossier.Row;
    const TCycleSettings& cycle = FCurrent.Dossier.Cycle;
    FView.SetBBREnabled(false);
    FView.ShowDossierEnCours(DossierEnCoursText(dossier.DOSSIER, dossier.IBFILE, cycle.BACKUP_Compression_7Z,
                                                cycle.BACKUP_WITH_OLD_IB));
    FView.ShowEtapeActuelle(QStringLiteral("Lancement.."));
    FCanCloseFlag = false;

    // Rounded up from the dossier's TIME: 12.3 gives 13. A missing or negative value gives 0, and
    // the bar then stays at zero.
    FEstimMax = int(std::ceil(std::max(dossier.TIME.value_or(0), 0.0)));
    FEstimPos = 0;
    FView.SetEstimation(true, FEstimMax, 0);
    FStopwatch.start();

    // One moment for the history and the log file's name, so that the two can be matched.
    const QDateTime launched = Clock::currentDateTime();
    // A repair is not a new attempt: it leaves the launch history, the row and the next-dossier
    // label as they are.
    if (!recovery) {
        FRecorder->Launched(FTable, dossier.DOSSIER, launched);
        if (FCurrent.Row >= 0)
            FModel.RowChanged(FCurrent.Row);
        FView.ShowNextDossier(NextDossierLabel(TNextDossierMoment::Launch, NextDossier()));
    }

    // A copy, so that the properties file found for this launch is not written into FCurrent.
    TCycleSettings settings = cycle;
    settings.PropertiesFile = FindPropertiesFile(cycle.TavoService);
    Launch(&TRunControl::AttemptFinished, recovery ? TLogFor::Recovery : TLogFor::Attempt, launched,
           std::move(settings), [this, recovery](TBaseBackRestBravikThread& thread) {
               thread.SetRecoverOnly(recovery, recovery ? FRecoveryJournal : QString());
           });
    // Started last, so that a launch that throws leaves no estimate ticking.
    tmEstimate.start();
}

// Returns false, with the reason shown, while other work is under way. The row's settings replace
// whatever the request carried, so the caller gives only what to restore and where.
bool TRunControl::StartRestore(int row, TRestoreRequest request) {
    if (!FCanCloseFlag || FThreadPtr) {
        FView.ShowError(QStringLiteral("Un traitement est en cours : la restauration attendra sa fin."));
        return false;
    }
    TakeDossier(row);
    const QString& dossier = FCurrent.Dossier.Row.DOSSIER;
    request.Settings = FCurrent.Dossier.Cycle;
    FView.SetBBREnabled(false);
    FCanCloseFlag = false;
    // Built before the request is moved into the thread below. A valid moment means going back in
    // time; otherwise the archive is named.
    FView.ShowDossierEnCours(
        QStringLiteral("Restauration : %1\n%2")
            .arg(dossier, request.Moment.isValid()
                              ? QStringLiteral("retour au ") +
                                    request.Moment.toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                              : request.Archive));
    FView.ShowEtapeActuelle(QStringLiteral("Lancement.."));
    FStopwatch.start();
    Launch(&TRunControl::RestoreFinished, TLogFor::Restore, Clock::currentDateTime(), std::move(request));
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
    // The request was moved into the thread at launch, so it is read back from there.
    const TRestoreRequest& request = thread->Request();
    FView.Journal(
        QStringLiteral("Quillon : restauration de %1 %2 : %3")
            .arg(FCurrent.Dossier.Row.DOSSIER,
                 request.Moment.isValid()
                     ? QStringLiteral("au ") + request.Moment.toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                     : QStringLiteral("depuis ") + request.Archive,
                 code == 0 ? thread->GetErrorLibelle(0) : o.Error));
    // A restore does not chain to another dossier; in automatic mode the timer looks for the next
    // one.
    GoIdle(false);
}

void TRunControl::AttemptFinished(TBaseBackRestBravikThread* thread) {
    HideAttempt();
    // Without a thread there is no outcome to show or record, and the chain simply goes on.
    // Otherwise the pointer is cleared first, since the steps below may launch other work.
    if (FThreadPtr) {
        FThreadPtr = nullptr;
        // A copy, so that the duration measured here can be added to it.
        TCycleOutcome outcome = thread->Outcome();
        outcome.Seconds = double(FStopwatch.nsecsElapsed()) / 1e9;
        ShowResult(outcome);
        // The attempt's log, for an administrator who wants to know why; the thread is freed after this.
        try {
            thread->SaveLog();
        } catch (const Exception& e) {
            SayLine(QStringLiteral("Quillon : ") + e.Message());
        }
        if (const int row = FRecorder->Finished(FTable, outcome); row >= 0)
            FModel.RowChanged(row);
        // A repair leaves here, before the drill and the chain: neither belongs to it.
        if (FRecovering)
            return RecoveryFinished(thread);
        // A good night proves from time to time that its archives come back.
        const TDossierRow* row = FTable.Locate(outcome.Dossier);
        if (outcome.Code == 0 && !FStopRequested && row &&
            DrillDue(FCurrent.Dossier.Cycle.Drill.JOURS, row->LASTEXERCICE, Clock::currentDateTime()))
            return StartDrill();
    }
    ContinueChain();
}

// The operator's own drill. FDrillAlone makes DrillFinished go idle instead of chaining, and the
// button is disabled here because no attempt has done so before.
bool TRunControl::StartDrillOf(int row) {
    if (!FCanCloseFlag || FThreadPtr) {
        FView.ShowError(
            QStringLiteral("Un traitement est en cours : l'exercice de restauration attendra sa fin."));
        return false;
    }
    TakeDossier(row);
    FView.SetBBREnabled(false);
    FDrillAlone = true;
    StartDrill();
    return true;
}

void TRunControl::StartDrill() {
    const QString& dossier = FCurrent.Dossier.Row.DOSSIER;
    FCanCloseFlag = false;
    FView.ShowDossierEnCours(QStringLiteral("Exercice de restauration : %1").arg(dossier));
    FView.ShowEtapeActuelle(QStringLiteral("Lancement.."));
    Launch(&TRunControl::DrillFinished, TLogFor::Drill, Clock::currentDateTime(), FCurrent.Dossier.Cycle);
}

void TRunControl::DrillFinished(TRestoreDrillThread* thread) {
    HideAttempt();
    FThreadPtr = nullptr;
    const TDrillOutcome& o = thread->Outcome();
    // Recorded before the row is refreshed, so that the list shows the new result. A drill without
    // a time of its own is dated now.
    FRecorder->DrillFinished(FTable, thread->Dossier(), o.When.isValid() ? o.When : Clock::currentDateTime(),
                             thread->ReturnValue() == 0, o.Line(), thread->FileLog());
    if (const int row = FTable.IndexOf(thread->Dossier()); row >= 0)
        FModel.RowChanged(row);
    // After a night the status bar keeps the night's result; asked for alone, it shows the drill's.
    if (std::exchange(FDrillAlone, false)) {
        FView.ShowStatus(TStatusPanel::Result, thread->ReturnValue() == 0
                                                   ? thread->GetErrorLibelle(0)
                                                   : QStringLiteral("Erreur : ") + o.Reason);
        return GoIdle(false);
    }
    ContinueChain();
}

// Follows each finished attempt or nightly drill, whether it succeeded or not. If the decision is
// to chain, the next dossier starts at once; if not, the settings are reloaded while nothing runs,
// and a failure there is shown and leaves the earlier ones in use.
void TRunControl::ContinueChain() {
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
    FRecorder->EndChain();
    GoIdle(decision == TChainDecision::EndChainAndClose);
}

// A dossier that is not in the table leaves the status bar unchanged.
void TRunControl::ShowResult(const TCycleOutcome& outcome) {
    if (FTable.IndexOf(outcome.Dossier) < 0)
        return;
    FView.ShowStatus(TStatusPanel::DataBase, FCurrent.Dossier.Row.IBFILE);
    FView.ShowStatus(TStatusPanel::Duration, ElapsedStatusText(outcome.Seconds, FOptions.Formats));
    FView.ShowStatus(TStatusPanel::Result, ResultStatusText(outcome.Code, outcome.Text));
}

// Stopped during the work and started again at the end, so ticks cannot pile up and the ten
// seconds count from here. A tick during an attempt only refreshes the clock.
void TRunControl::tAutoTimer() {
    tAuto.stop();
    const QChar sep = FOptions.Formats.TimeSeparator;
    // The quotes make the separator plain text in the format: with ":" it becomes HH':'mm':'ss and
    // shows 23:05:09.
    FView.ShowStatus(TStatusPanel::Clock,
                     Clock::currentDateTime().toString(QStringLiteral("HH'%1'mm'%1'ss").arg(sep)));
    if (FAutoFlag && FCanCloseFlag && !FSuspendFlag)
        StartNextDossier();
    tAuto.start();
}

// With a maximum of 3 the position goes 1, 2, 3, 0 and round again; with 0 it does not move.
void TRunControl::tmEstimateTimer() {
    // The bar steps by one and starts over at zero once past its maximum.
    FEstimPos = FEstimPos + 1 > FEstimMax ? 0 : FEstimPos + 1;
    FView.SetEstimation(true, FEstimMax, FEstimPos);
    FView.ShowTimeLeft(EstimateTimeLeftText(FEstimMax, FEstimPos));
}

// Resets the display alone. FCanCloseFlag and the button stay as they are until GoIdle, so nothing
// else can start between two links of a chain.
void TRunControl::HideAttempt() {
    tmEstimate.stop();
    FView.SetEstimation(false, FEstimMax, FEstimPos);
    FView.ShowEtapeActuelle(QString());
    FView.SetStepControlsVisible(false);
    FView.ShowDossierEnCours(DossierEnCoursAucun);
}

// The button stays disabled in automatic mode, where the timer does the starting. A stop asked for
// during the work closes the window here, even if the caller did not ask for it.
void TRunControl::GoIdle(bool close) {
    FView.SetBBREnabled(!FAutoFlag);
    FCanCloseFlag = true;
    if (close || FStopRequested)
        FView.CloseWindow();
}

// Idle, the window closes at once. Otherwise the work goes on to its end and GoIdle does the
// closing.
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
