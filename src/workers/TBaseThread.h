#pragma once

#include "Exception.h"
#include "ProgressWidgets.h"
#include "TStdStream.h"

#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

enum TLogKind : quint8 { lkInfo = 0, lkPhase = 2, lkWarning = 3, lkError = 4 };

// Base of every worker thread: an in-memory log, the progress protocol towards the window and a parent
// process, and a result code with its French message.
class TBaseThread : public QThread {
public:
    using TNotifyEvent = std::function<void(TBaseThread* Sender)>;

    // Creates a worker of class T and starts it unless CreateSuspended. Starting from a constructor would
    // run Execute before the derived parts exist. With an OnTerminateThread handler the worker frees itself
    // after the handler; without one the caller owns it.
    template <class T, class... Args> static T* Create(Args&&... args) {
        auto thread = std::make_unique<T>(std::forward<Args>(args)...);
        if (!thread->FCreateSuspended)
            thread->start();
        return thread.release();
    }

    ~TBaseThread() override;

    QString FileLog() const { return FFileLog; }
    const QStringList& Logs() const { return FLogs; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    qint32 ReturnValue() const { return FReturnValue; }
    void SetReturnValue(qint32 v) { FReturnValue = v; }

    void ProgressInit(int NbStep, TProgressBarStyle Style);
    void ProgressStyle(TProgressBarStyle Style);
    void ProgressStepLbl(const QString& StepTxt);
    void ProgressStepIt();

    // Every line is also appended to FileLog as it is logged. SaveLog writes the whole log there once more
    // (folders created, existing file replaced), CR LF after each line; raises EInOutError when it cannot.
    void SaveLog();

    virtual QString GetErrorLibelle(qint32 ret) const = 0;

    static QString FormatLogLine(const QDateTime& when, const QString& text);
    static const QString StepSeparator;

protected:
    TBaseThread(TNotifyEvent OnTerminateThread, TStdStream* StdStream, QString FileLog,
                TProgressBar* Progress, TLabel* StepLbl, bool CreateSuspended);

    virtual void Execute() = 0;

    void AddLog(const QString& Text, TLogKind Kind = lkInfo);
    // Every message line of a database service lands here.
    virtual void DoServiceProgress(const QString& Text);
    // The separator line, the step title (through ProgressStepLbl) and an empty line.
    void StepBanner(const QString& Title);
    // "!! Exception : " + class name + " - " + message; an error that is not ours reads as "Exception".
    void LogException(const std::exception& e);

    // Fetches Url into FileName, up to Tries times, pausing Delay milliseconds after each failed try.
    virtual bool DownloadWithRetry(const QString& Url, const QString& FileName, int Tries, int Delay);
    // The pause between tries.
    virtual void Pause(int ms);

    // A new 7z archive of the listed files (masks allowed in their bare names) at its root.
    virtual bool ArchiveFiles(const QStringList& Files, const QString& ArchiveFile);
    // Every item into DestDir; ".7z" in any case selects the 7z format, anything else zip.
    virtual bool ExtractArchive(const QString& DestDir, const QString& ArchiveFile);
    virtual bool ExtractArchiveAs(const QString& DestDir, const QString& ArchiveFile, const QUuid& ClassId);

    QPointer<TProgressBar> FProgress;
    QPointer<TLabel> FStepLbl;
    int FMaxProgress = 100;
    int FCurProgress = 0;
    int FPrcProgress = 0;
    TProgressBarStyle FStyleProgress = pbstNormal;
    QString FStepProgress;

private:
    void run() final;
    void DoTerminate();

    void AppendToFileLog(const QString& line);

    QString FFileLog;
    std::unique_ptr<QFile> FFileLogStream;
    bool FFileLogFailed = false;
    QStringList FLogs;
    TStdStream* FStdStream;
    TNotifyEvent FOnTerminate;
    bool FFreeOnTerminate;
    bool FCreateSuspended;
    std::atomic<qint32> FReturnValue{0};
};
