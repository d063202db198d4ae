/*
 * Keeps bytes in one buffer: writers append at its end, readers take from its front, by count or
 * by whole line. The line readers search and remove under a single hold of the lock, so no other
 * reader can take bytes in between; they call Read, which locks again, hence the recursive mutex.
 */
#include "TFifo.h"

#include <QMutexLocker>

#include <cstring>

namespace {
// Low byte first whatever the machine's own byte order; readLine puts the pairs together the same
// way.
QByteArray Utf16Le(const QString& s) {
    QByteArray out;
    out.reserve(s.size() * 2);
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}
} // namespace

quint32 TFifo::Read(void* buffer, quint32 aCount) {
    QMutexLocker lock(&FLock);
    // Takes what there is, without waiting: 0 means an empty queue or a zero count.
    const quint32 n = std::min<quint32>(aCount, quint32(FBuffer.size()));
    if (n > 0) {
        std::memcpy(buffer, FBuffer.constData(), n);
        FBuffer.remove(0, n);
    }
    return n;
}

quint32 TFifo::Write(const void* buffer, quint32 aCount) {
    QMutexLocker lock(&FLock);
    FBuffer.append(static_cast<const char*>(buffer), qsizetype(aCount));
    return aCount;
}

quint32 TFifo::WriteString(const QString& aString) {
    const QByteArray bytes = Utf16Le(aString);
    return Write(bytes.constData(), quint32(bytes.size()));
}

quint32 TFifo::WriteString(const QByteArray& aString) {
    return Write(aString.constData(), quint32(aString.size()));
}

quint32 TFifo::Writeln(const QString& aString) {
    return WriteString(aString + FLineSeparator);
}

quint32 TFifo::Length() const {
    QMutexLocker lock(&FLock);
    return quint32(FBuffer.size());
}

quint32 TFifo::FindLineEnd(const QByteArray& sep, quint32 step) const {
    // An empty separator would match everywhere: it never ends a line.
    if (sep.isEmpty())
        return 0;
    const quint32 len = quint32(FBuffer.size());
    const quint32 window = std::min(len, FLineMax);
    const quint32 s = quint32(sep.size());
    // The separator must start inside the window but may end beyond it. Step 2 keeps wide text
    // aligned on whole characters: "ab\r\n" is 8 bytes, matches at offset 4 and returns 8.
    for (quint32 i = 0; i < window; i += step)
        if (i + s <= len && std::memcmp(FBuffer.constData() + i, sep.constData(), s) == 0)
            return i + s;
    return 0;
}

QString TFifo::readLine() {
    QMutexLocker lock(&FLock);
    const quint32 end = FindLineEnd(Utf16Le(FLineSeparator), 2);
    // An unfinished line stays queued until its separator arrives.
    if (end == 0)
        return QString();
    QByteArray bytes(qsizetype(end), Qt::Uninitialized);
    Read(bytes.data(), end);
    QString line(qsizetype(end / 2), Qt::Uninitialized);
    for (quint32 i = 0; i < end / 2; ++i)
        line[i] = QChar(char16_t(quint8(bytes[2 * i]) | (quint8(bytes[2 * i + 1]) << 8)));
    return line;
}

QByteArray TFifo::readAnsiLine() {
    QMutexLocker lock(&FLock);
    const quint32 end = FindLineEnd(FLineSeparator.toLocal8Bit(), 1);
    if (end == 0)
        return QByteArray();
    QByteArray line(qsizetype(end), Qt::Uninitialized);
    Read(line.data(), end);
    return line;
}
