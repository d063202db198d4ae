#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

// For tests that build windows: a widget application on the offscreen platform, run inside its event loop.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    QTimer::singleShot(0, &app, [&] {
        rc = RUN_ALL_TESTS();
        app.exit(rc);
    });
    app.exec();
    return rc;
}
