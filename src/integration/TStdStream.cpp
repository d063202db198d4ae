#include "TStdStream.h"

#include "Synchronize.h"

#include <QCoreApplication>

#include <vector>

using quillon::platform::HandleStream;

TStdStream::TStdStream()
    : TStdStream(HandleStream::Standard(HandleStream::Std::Input),
                 HandleStream::Standard(HandleStream::Std::Output),
                 HandleStream::Standard(HandleStream::Std::Error)) {}

TStdStream::TStdStream(THandle in, THandle out, THandle err, bool startNow)
    : FStreamStdIn(in), FStreamStdOut(out), FStreamStdErr(err) {
    quillon::platform::IgnoreBrokenPipe();
    if (startNow)
        start();
}

TStdStream::~TStdStream() {
    FTerminated = true;
    // The pump may be waiting for the main thread to run an event: keep serving it until the pump ends.
    const bool mainThread = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    while (!wait(10))
        if (mainThread)
            QCoreApplication::processEvents();
}

void TStdStream::Fire(const TNotifyEvent& event) {
    Synchronize([&] {
        if (!event)
            return;
        try {
            event(this);
        } catch (...) {
            // A handler's error must not stop the pump.
        }
    });
}

bool TStdStream::PumpOut(TFifo& fifo, const THandle& handle, const TNotifyEvent& event, char* buffer) {
    if (!handle.valid())
        return false;
    const quint32 n = fifo.Read(buffer, ChunkSize);
    if (n == 0)
        return false;
    handle.write(buffer, n); // a short or failed write loses the bytes, as a closed console would
    Fire(event);
    return true;
}

bool TStdStream::PumpIn(char* buffer) {
    if (!FStreamStdIn.valid())
        return false;
    long long size = 0;
    if (!FStreamStdIn.size(size) || size <= 0)
        return false;
    const long long n = FStreamStdIn.read(buffer, ChunkSize);
    if (n <= 0)
        return false;
    FStdIn.Write(buffer, quint32(n));
    Fire(FOnStdIn);
    return true;
}

void TStdStream::run() {
    std::vector<char> buffer(ChunkSize);
    while (!FTerminated) {
        bool moved = false;
        // Each step under its own trap: an error in one does not skip the others.
        try {
            moved |= PumpOut(FStdOut, FStreamStdOut, FOnStdOut, buffer.data());
        } catch (...) {
        }
        try {
            moved |= PumpOut(FStdErr, FStreamStdErr, FOnStdErr, buffer.data());
        } catch (...) {
        }
        try {
            moved |= PumpIn(buffer.data());
        } catch (...) {
        }
        if (!moved)
            QThread::msleep(10);
    }
}
