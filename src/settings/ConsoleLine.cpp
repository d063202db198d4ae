#include "ConsoleLine.h"

#include "HandleStream.h"

#include <QMutex>

namespace {

QMutex SayLock;

} // namespace

void SayLine(const QString& line) {
    using quillon::platform::HandleStream;
    const QByteArray bytes = line.toUtf8() + '\n';
    const QMutexLocker lock(&SayLock);
    const HandleStream out = HandleStream::Standard(HandleStream::Std::Output);
    // A pipe may take a long line in parts; a failed write drops the rest, as a closed console would.
    for (qsizetype done = 0; done < bytes.size();) {
        const long long n = out.write(bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += qsizetype(n);
    }
}

void SayQtMessages() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        SayLine(qFormatLogMessage(type, context, message));
    });
}
