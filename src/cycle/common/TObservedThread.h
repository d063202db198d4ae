#pragma once

#include "CycleOperations.h"
#include "TBaseThread.h"

// A worker thread that shows its steps as a cycle does: the window's step label and bar, a parent process
// through the worker protocol, and the lines of its log.
class TObservedThread : public TBaseThread, protected ICycleObserver {
protected:
    using TBaseThread::TBaseThread;

    void Log(const QString& text) override { AddLog(text); }
    void StepLabel(const QString& text) override { TBaseThread::ProgressStepLbl(text); }
    void ProgressInit(int steps, TProgressBarStyle style) override {
        TBaseThread::ProgressInit(steps, style);
    }
    void ProgressStyle(TProgressBarStyle style) override { TBaseThread::ProgressStyle(style); }
    void ProgressStepIt() override { TBaseThread::ProgressStepIt(); }
};
