#include "RunTestsInEventLoop.h"

#include <QApplication>

// For tests that build windows: a widget application on the offscreen platform.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RunTestsInEventLoop(app, argc, argv);
}
