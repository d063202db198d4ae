#pragma once

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

// Runs the tests inside the application's event loop, so that work queued to the main thread (blocking
// calls from worker threads, termination handlers) is served while a test waits.
inline int RunTestsInEventLoop(QCoreApplication& app, int& argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    QTimer::singleShot(0, &app, [&] {
        rc = RUN_ALL_TESTS();
        app.exit(rc);
    });
    app.exec();
    return rc;
}
