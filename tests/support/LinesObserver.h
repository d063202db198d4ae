#pragma once

#include "CycleOperations.h"

#include <QStringList>

// An observer that keeps the lines an attempt logs, step labels included, and shows nothing.
class TLinesObserver : public ICycleObserver {
public:
    void Log(const QString& text) override { log << text; }
    void StepLabel(const QString& text) override { log << text; }
    void ProgressInit(int, TProgressBarStyle) override {}
    void ProgressStyle(TProgressBarStyle) override {}
    void ProgressStepIt() override {}
    QStringList log;
};
