#pragma once

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>

// A thread-safe first-in first-out queue of bytes that also hands out whole text lines.
// Text from Writeln and the wide WriteString is stored as UTF-16LE without byte-order mark.
class TFifo {
public:
    TFifo() = default;
    TFifo(const TFifo&) = delete;
    TFifo& operator=(const TFifo&) = delete;

    quint32 Read(void* buffer, quint32 aCount);
    quint32 Write(const void* buffer, quint32 aCount);
    quint32 WriteString(const QString& aString);
    quint32 WriteString(const QByteArray& aString);
    quint32 Writeln(const QString& aString);

    // The next line, separator included, or the empty string. The separator is sought at even byte
    // offsets below LineMax.
    QString readLine();
    QByteArray readAnsiLine();

    quint32 Length() const;

    QString LineSeparator() const { return FLineSeparator; }
    void SetLineSeparator(const QString& s) { FLineSeparator = s; }
    quint32 LineMax() const { return FLineMax; }
    void SetLineMax(quint32 m) { FLineMax = m; }

private:
    // Offset just past the first separator found, or 0. Called under the lock.
    quint32 FindLineEnd(const QByteArray& sep, quint32 step) const;

    QByteArray FBuffer;
    mutable QRecursiveMutex FLock;
    QString FLineSeparator = QStringLiteral("\r\n");
    quint32 FLineMax = 1024;
};
