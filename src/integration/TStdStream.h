#pragma once

#include "HandleStream.h"
#include "TFifo.h"

#include <QThread>

#include <atomic>
#include <functional>

// The pump thread between the process's standard handles and three byte queues: what is queued in
// StdOut and StdErr is written out, what arrives on standard input is queued in StdIn. Each move is
// announced in the main thread.
class TStdStream : public QThread {
public:
    using TNotifyEvent = std::function<void(TStdStream* Sender)>;
    using THandle = quillon::platform::HandleStream;

    // Over the process's standard input, output and error.
    TStdStream();
    // Over the given handles; `start` false leaves the pump suspended until Resume.
    TStdStream(THandle in, THandle out, THandle err, bool start = true);
    ~TStdStream() override;

    void Resume() { start(); }

    TFifo& StdIn() { return FStdIn; }
    TFifo& StdOut() { return FStdOut; }
    TFifo& StdErr() { return FStdErr; }

    // Set these before data can move (they are read by the pump thread).
    void SetOnStdIn(TNotifyEvent e) { FOnStdIn = std::move(e); }
    void SetOnStdOut(TNotifyEvent e) { FOnStdOut = std::move(e); }
    void SetOnStdErr(TNotifyEvent e) { FOnStdErr = std::move(e); }

    static constexpr quint32 ChunkSize = 4096;

protected:
    void run() override;

private:
    void Fire(const TNotifyEvent& event);
    bool PumpOut(TFifo& fifo, const THandle& handle, const TNotifyEvent& event, char* buffer);
    bool PumpIn(char* buffer);

    THandle FStreamStdIn;
    THandle FStreamStdOut;
    THandle FStreamStdErr;
    TFifo FStdIn;
    TFifo FStdOut;
    TFifo FStdErr;
    TNotifyEvent FOnStdErr;
    TNotifyEvent FOnStdOut;
    TNotifyEvent FOnStdIn;
    std::atomic<bool> FTerminated{false};
};
