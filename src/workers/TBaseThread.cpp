/*
 * Runs Execute on its own thread, then has the creating thread call the end handler and, where
 * asked, free the worker. Log lines are kept in memory and appended to a file as they come, with
 * some kinds echoed to the standard error stream; SaveLog finally rewrites the file from memory.
 * Progress is counted here and shown through calls passed to the main thread, with ProgressInit
 * coming before the first ProgressStepIt. Downloads and archives report their failures in the same
 * log.
 */
#include "TBaseThread.h"

#include "ArchiveWriter.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "DownloadHTTP.h"
#include "LogSink.h"
#include "SevenZip.h"
#include "Synchronize.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>

const QString TBaseThread::StepSeparator =
    QLatin1Char('/') + QString(78, QLatin1Char('*')) + QLatin1Char('/');

// FFreeOnTerminate starts true only when a handler is passed: such a worker deletes itself after
// the handler has run. Without a handler, deleting it is left to its creator.
TBaseThread::TBaseThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                         TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended)
    : FProgress(Progress), FStepLbl(StepLbl), FFileLog(std::move(FileLog)), FStdStream(StdStream),
      FOnTerminate(std::move(OnTerminateThread)), FFreeOnTerminate(bool(FOnTerminate)),
      FCreateSuspended(CreateSuspended) {
    // Queued on this object, which lives in the creating (main) thread: the handler runs there after
    // Execute, and never once this object is gone.
    connect(
        this, &QThread::finished, this, [this] { DoTerminate(); }, Qt::QueuedConnection);
}

// Qt aborts the program when a QThread is destroyed while still running, so this blocks until run
// has returned.
TBaseThread::~TBaseThread() {
    wait();
}

// FFreeOnTerminate is read after the handler returns, so the handler must not delete the worker
// itself.
void TBaseThread::DoTerminate() {
    if (FOnTerminate)
        FOnTerminate(this);
    if (FFreeOnTerminate) {
        wait(); // finished is emitted just before the thread really ends
        // Not a plain delete: this call is still being delivered to the object.
        deleteLater();
    }
}

void TBaseThread::run() {
    // What the platform layer reports (a service manager call that failed, its error text) joins this log.
    const quillon::platform::ScopedLogSink sink(
        [this](const std::string& line) { AddLog(QString::fromUtf8(line.data(), qsizetype(line.size()))); });
    // An exception leaving run would end the program. Logged here instead, it lets the thread
    // finish normally, so the end handler still runs.
    try {
        Execute();
    } catch (const std::exception& e) {
        LogException(e);
    }
}

QString TBaseThread::FormatLogLine(const QDateTime& when, const QString& text) {
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" - ") + text;
}

void TBaseThread::AddLog(const QString& Text, TLogKind Kind) {
    FLogs.append(FormatLogLine(Clock::currentDateTime(), Text));
    // The stamped line just stored is the one written, so the running file and the one SaveLog
    // builds hold the same text.
    AppendToFileLog(FLogs.last());
    if (!FStdStream)
        return;
    // Only these three kinds reach the error stream, each led by its keyword and without the time
    // stamp. Other kinds stay in the log.
    switch (Kind) {
    case lkPhase:
        FStdStream->StdErr().Writeln(QStringLiteral("PHASE ") + Text);
        break;
    case lkWarning:
        FStdStream->StdErr().Writeln(QStringLiteral("WARNING ") + Text);
        break;
    case lkError:
        FStdStream->StdErr().Writeln(QStringLiteral("ERROR ") + Text);
        break;
    default:
        break;
    }
}

void TBaseThread::DoServiceProgress(const QString& Text) {
    AddLog(Text, lkInfo);
}

void TBaseThread::StepBanner(const QString& Title) {
    AddLog(StepSeparator);
    // The title is logged by this call, which also updates the label, so it must stay between the
    // separator and the blank line.
    ProgressStepLbl(Title);
    AddLog(QString());
}

void TBaseThread::LogException(const std::exception& e) {
    AddLog(ExceptionLogLine(e));
}

// A false result and an Exception both count as a failed try. The pause follows every failed try,
// the last included: with Tries 3 and Delay 1000, a complete failure takes at least three seconds.
// With Tries at zero or below, nothing is downloaded and the result is false.
bool TBaseThread::DownloadWithRetry(const QString& Url, const QString& FileName, int Tries, int Delay) {
    bool result = false;
    for (int i = 0; !result && i < Tries; ++i) {
        const QString attempt = QStringLiteral("(Tentative %1 sur %2)").arg(i + 1).arg(Tries);
        try {
            result = DownloadFile(Url, FileName, nullptr);
            if (!result) {
                AddLog(QStringLiteral("Erreur de téléchargement ") + attempt);
                Pause(Delay);
            }
        } catch (const Exception& e) {
            AddLog(ExceptionLogLine(e) + QLatin1Char(' ') + attempt);
            Pause(Delay);
        }
    }
    return result;
}

void TBaseThread::Pause(int ms) {
    // msleep takes an unsigned count, so a negative delay would turn into an enormous wait.
    QThread::msleep(ms > 0 ? ms : 0);
}

bool TBaseThread::ArchiveFiles(const QStringList& Files, const QString& ArchiveFile) {
    QStringList files;
    for (const QString& file : Files) {
        const QFileInfo fi(file);
        // What gets archived is what FilesMatching returns for the folder and name, not the entry
        // as given.
        files << FilesMatching(fi.path(), fi.fileName());
    }
    const TArchiveResult r = TArchiveWriter().Write(files, ArchiveFile);
    // The writer returns its failure as a result; wrapping it in an exception gives it the same
    // log form as a failed extraction.
    if (!r.Ok())
        LogException(E7zError(r.Words));
    return r.Ok();
}

bool TBaseThread::ExtractArchive(const QString& DestDir, const QString& ArchiveFile) {
    const QString name = QFileInfo(ArchiveFile).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension counts, in either case: "a.b.7z" gives ".7Z" and is read as 7z. Any
    // other name, even one without a dot, is read as zip.
    const bool is7z = dot >= 0 && name.mid(dot).toUpper() == QLatin1String(".7Z");
    return ExtractArchiveAs(DestDir, ArchiveFile, is7z ? CLSID_CFormat7z : CLSID_CFormatZip);
}

bool TBaseThread::ExtractArchiveAs(const QString& DestDir, const QString& ArchiveFile, const QUuid& ClassId) {
    try {
        I7zInArchive archive(ClassId);
        archive.OpenFile(ArchiveFile);
        archive.ExtractTo(DestDir);
        return true;
    } catch (const Exception& e) {
        LogException(e);
        return false;
    }
}

void TBaseThread::ProgressInit(int NbStep, TProgressBarStyle Style) {
    FStyleProgress = Style;
    FMaxProgress = NbStep;
    FCurProgress = 0;
    FPrcProgress = 0;
    // The counters are reset before this test because ProgressStepIt also uses them for the
    // PROGRESS lines, which need no bar.
    if (!FProgress)
        return;
    Synchronize([this] {
        if (TProgressBar* bar = FProgress) {
            bar->SetStyle(FStyleProgress);
            bar->SetPosition(0);
            bar->SetStep(1);
            // The bar runs to 100 whatever NbStep is, since ProgressStepIt sends it percentages.
            bar->SetMax(100);
            bar->SetHint(QString());
            bar->SetShowHint(false);
        }
    });
}

// Changes the style without touching the counters, so progress goes on from where it was.
// ProgressStepIt reads FStyleProgress to choose between stepping the bar and setting its position.
void TBaseThread::ProgressStyle(TProgressBarStyle Style) {
    FStyleProgress = Style;
    if (!FProgress)
        return;
    Synchronize([this] {
        if (TProgressBar* bar = FProgress)
            bar->SetStyle(FStyleProgress);
    });
}

void TBaseThread::ProgressStepLbl(const QString& StepTxt) {
    FStepProgress = StepTxt;
    AddLog(FStepProgress, lkInfo);
    if (!FStepLbl)
        return;
    Synchronize([this] {
        if (TLabel* label = FStepLbl) {
            label->SetCaption(FStepProgress);
            label->Repaint();
        }
    });
}

void TBaseThread::ProgressStepIt() {
    // Steps beyond the announced count stay at 100 percent. FMaxProgress is the divisor below, so
    // ProgressInit must have been given a count above zero.
    FCurProgress = std::min(FCurProgress + 1, FMaxProgress);
    // Round half to even, the default rounding mode (12.5 gives 12, 37.5 gives 38).
    const int percent = int(std::nearbyint(double(FCurProgress) * 100.0 / double(FMaxProgress)));
    // Drops steps that don't change the whole percentage. With 300 steps, the first gives 0.33,
    // rounded to 0, and sends nothing; the second gives 0.67, rounded to 1, and is sent.
    if (percent == FPrcProgress)
        return;
    FPrcProgress = percent;
    // The bar is also the context of the queued call, so Qt discards the call if the bar is
    // destroyed first. The percentage is captured by value because FPrcProgress may have moved on
    // by then.
    if (TProgressBar* bar = FProgress) {
        // Posted, never waited for.
        if (FStyleProgress == pbstMarquee)
            QMetaObject::invokeMethod(
                bar, [bar] { bar->StepIt(); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(
                bar, [bar, percent] { bar->SetPosition(percent); }, Qt::QueuedConnection);
    }
    if (FStdStream)
        FStdStream->StdErr().Writeln(QStringLiteral("PROGRESS ") + QString::number(percent));
}

void TBaseThread::AppendToFileLog(const QString& line) {
    if (FFileLog.isEmpty() || FFileLogFailed)
        return;
    // Opened at the first line logged, in append mode: what the file already held stays until
    // SaveLog replaces it.
    if (!FFileLogStream) {
        const QFileInfo fi(FFileLog);
        auto file = std::make_unique<QFile>(fi.absoluteFilePath());
        std::string error;
        if (!quillon::platform::MakePrivateFolders(QFile::encodeName(fi.absolutePath()).toStdString(),
                                                   error) ||
            !file->open(QIODevice::WriteOnly | QIODevice::Append,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            // Set once, this stops any further attempt to open the file. Logging the failure
            // through AddLog would lead straight back into this method.
            FFileLogFailed = true; // SaveLog reports it at the end
            return;
        }
        FFileLogStream = std::move(file);
    }
    // Flushed line by line: a crash leaves the log up to its last line.
    FFileLogStream->write(line.toLocal8Bit() + "\r\n");
    FFileLogStream->flush();
}

void TBaseThread::SaveLog() {
    // Closed first, so that this stream no longer holds the file when it is replaced.
    FFileLogStream.reset();
    const QFileInfo fi(FFileLog);
    std::string error;
    if (!quillon::platform::MakePrivateFolders(QFile::encodeName(fi.absolutePath()).toStdString(), error))
        throw EInOutError(QStringLiteral("Impossible de créer le dossier %1 : %2")
                              .arg(fi.absolutePath(), QString::fromLocal8Bit(error.c_str())));
    // Rebuilt from all the lines in memory, so it also covers those the running file could not
    // take. The encoding and line ends match AppendToFileLog.
    QByteArray bytes;
    for (const QString& line : FLogs)
        bytes += line.toLocal8Bit() + "\r\n";
    if (!quillon::platform::ReplaceFileContents(QFile::encodeName(fi.absoluteFilePath()).toStdString(),
                                                bytes.toStdString(), error))
        throw EInOutError(QStringLiteral("Impossible d'écrire le journal %1 : %2")
                              .arg(FFileLog, QString::fromLocal8Bit(error.c_str())));
}
