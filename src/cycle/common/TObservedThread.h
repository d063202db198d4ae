#pragma once

#include "CycleOperations.h"
#include "IBOperations.h"
#include "TBaseThread.h"

#include <functional>

// A worker thread that shows its steps as a cycle does: the window's step label and bar, a parent process
// through the worker protocol, and the lines of its log. Its work runs on the live operations, or on what
// the decorator wraps them in; an exception that escapes it is logged, and the log ends with the result.
class TObservedThread : public TBaseThread, protected ICycleObserver {
public:
    using TSay = std::function<void(const QString&)>;

    // Wraps the real operations; set before the thread starts.
    void SetOperationsDecorator(TOperationsDecorator decorator) { FDecorator = std::move(decorator); }
    // Where the lines for a person go besides the log; set before the thread starts.
    void SetSay(TSay say) { FSay = std::move(say); }

protected:
    using TBaseThread::TBaseThread;

    // What the live operations of the work are given.
    struct TLiveOptions {
        TIBConnection Connection;
        QString ArchivePassword;
        QString JournalIndex;
        QString ArchiveLedger;
        bool BackupDirShared = false;
    };
    virtual TLiveOptions LiveOptions() const = 0;
    virtual void Work(ICycleOperations& ops) = 0;
    // After Work's exception, already logged.
    virtual void WorkFailed(const std::exception&) {}
    // Once the work is over, whatever happened: the result code and its text.
    struct TResult {
        qint32 Code = 0;
        QString Text;
    };
    virtual TResult Finish() = 0;

    const TSay& Say() const { return FSay; }

    void Log(const QString& text) override { AddLog(text); }
    void StepLabel(const QString& text) override { TBaseThread::ProgressStepLbl(text); }
    void ProgressInit(int steps, TProgressBarStyle style) override {
        TBaseThread::ProgressInit(steps, style);
    }
    void ProgressStyle(TProgressBarStyle style) override { TBaseThread::ProgressStyle(style); }
    void ProgressStepIt() override { TBaseThread::ProgressStepIt(); }

private:
    void Execute() final;

    TOperationsDecorator FDecorator;
    TSay FSay;
};
