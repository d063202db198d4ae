#include "ConsoleLine.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Lines said at once from several threads, longer than a pipe takes in one write, come out whole, in
// UTF-8, each ending with its own newline.
TEST(ConsoleLine, LinesFromManyThreadsComeOutWhole) {
    constexpr int Threads = 6, Lines = 50;
    const QString tail = QString(QStringLiteral("é")).repeated(40000);
    testing::internal::CaptureStdout();
    {
        std::vector<std::jthread> sayers;
        for (int t = 0; t < Threads; ++t)
            sayers.emplace_back([t, &tail] {
                for (int i = 0; i < Lines; ++i)
                    SayLine(QStringLiteral("fil %1 ligne %2 ").arg(t).arg(i) + tail);
            });
    }
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    const QStringList lines = out.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), Threads * Lines + 1);
    EXPECT_EQ(lines.last(), QString());
    const QRegularExpression head(QStringLiteral("^fil \\d ligne \\d+ "));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch m = head.match(lines[i]);
        ASSERT_TRUE(m.hasMatch() && lines[i].mid(m.capturedLength()) == tail)
            << "line " << i << " cut or mixed";
    }
}

// Qt's own messages leave standard error to the protocol.
TEST(ConsoleLine, QtMessagesGoToStandardOutput) {
    SayQtMessages();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    qWarning("QStandardPaths: répertoire d'exécution introuvable");
    const std::string err = testing::internal::GetCapturedStderr();
    const QString out = QString::fromStdString(testing::internal::GetCapturedStdout());
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(out.endsWith(QStringLiteral("QStandardPaths: répertoire d'exécution introuvable\n")))
        << out.toStdString();
}
