#pragma once

#include <QObject>
#include <QString>

enum TProgressBarStyle { pbstNormal = 0, pbstMarquee = 1 };

// What a worker drives of the window's progress bar. It lives in the main thread; workers reach it only
// through Synchronize or queued calls. The window adapts its own bar to it.
class TProgressBar : public QObject {
public:
    using QObject::QObject;
    virtual void SetStyle(TProgressBarStyle style) = 0;
    virtual void SetPosition(int position) = 0;
    virtual void SetStep(int step) = 0;
    virtual void SetMax(int max) = 0;
    virtual void SetHint(const QString& hint) = 0;
    virtual void SetShowHint(bool show) = 0;
    virtual void StepIt() = 0;
    virtual int Max() const = 0;
};

// The window's step label, under the same rules.
class TLabel : public QObject {
public:
    using QObject::QObject;
    virtual void SetCaption(const QString& caption) = 0;
    virtual void Repaint() = 0;
};
