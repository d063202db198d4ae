#include "ConsoleView.h"

#include "ConsoleLine.h"

#include <QCoreApplication>

void TConsoleView::CloseWindow() {
    // Queued: a close asked for before the event loop runs must still end it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TConsoleView::ShowError(const QString& text) {
    SayLine(QStringLiteral("Erreur : ") + text);
}

void TConsoleView::Journal(const QString& line) {
    SayLine(line);
}

void TConsoleView::ShowWarning(const QString& text, bool) {
    SayLine(QStringLiteral("WARNING ") + text);
}
