/*
 * Runs the tests that need an event loop but no widgets.
 */
#include "RunTestsInEventLoop.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return RunTestsInEventLoop(app, argc, argv);
}
