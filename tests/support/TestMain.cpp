#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

// Tests run inside a running event loop, so that work queued to the main thread (blocking calls from
// worker threads, termination handlers) is served while a test waits.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    QTimer::singleShot(0, &app, [&] {
        rc = RUN_ALL_TESTS();
        app.exit(rc);
    });
    app.exec();
    return rc;
}
