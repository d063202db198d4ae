/*
 * Turns each setter call into a line of text, in order of arrival, by way of Record. One call from
 * another thread leaves allInMainThread false for good. The lists have no lock, so they are read
 * after the worker has finished and its posted calls have been served.
 */
#pragma once

#include "ProgressWidgets.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

// A progress bar that records what it is told, and whether it was told so in the main thread.
class FakeBar : public TProgressBar {
public:
    QStringList calls;
    QList<int> positions;
    int stepIts = 0;
    int max = 100;
    bool allInMainThread = true;

    void Record(const QString& c) {
        allInMainThread &= QThread::currentThread() == qApp->thread();
        calls << c;
    }
    void SetStyle(TProgressBarStyle s) override { Record(QStringLiteral("style %1").arg(int(s))); }
    void SetPosition(int p) override {
        Record(QStringLiteral("position %1").arg(p));
        positions << p;
    }
    void SetStep(int s) override { Record(QStringLiteral("step %1").arg(s)); }
    void SetMax(int m) override {
        Record(QStringLiteral("max %1").arg(m));
        max = m;
    }
    void SetHint(const QString& h) override { Record(QStringLiteral("hint '%1'").arg(h)); }
    void SetShowHint(bool b) override { Record(QStringLiteral("showhint %1").arg(b)); }
    void StepIt() override {
        Record(QStringLiteral("stepit"));
        ++stepIts;
    }
    // Not recorded, so asking for the maximum leaves `calls` as it was.
    int Max() const override { return max; }
};
