/*
 * Runs TStdStream over real pipes and a file, and checks how it moves bytes between its queues and
 * the descriptors, calling a handler after a transfer. Each test sets its handlers, calls Resume,
 * and then serves events through WaitUntil until the expected calls have come. A descriptor of -1
 * fills the place of a stream the test does not use. Some tests serve events a little longer to
 * catch a surplus call.
 */
#include "TStdStream.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QStringList>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using quillon::platform::HandleStream;

namespace {

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        r = fds[0];
        w = fds[1];
        ::fcntl(r, F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        ::close(r);
        ::close(w);
    }
    // Reads until the pipe is empty: the non-blocking read end then gives -1, where a blocking one
    // would hang while the write end is open.
    qsizetype drain() const {
        char buf[65536];
        qsizetype total = 0;
        for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;)
            total += n;
        return total;
    }
};

HandleStream None() {
    return HandleStream::FromNative(-1);
}
HandleStream Of(int fd) {
    return HandleStream::FromNative(fd);
}

} // namespace

TEST(StdStream, OutputLeavesInChunksOfAtMost4096) {
    Pipe out;
    TStdStream pump(None(), Of(out.w), None(), false);
    std::vector<qsizetype> chunks;
    pump.SetOnStdOut([&](TStdStream* sender) {
        EXPECT_EQ(sender, &pump);
        chunks.push_back(out.drain()); // written before the event fires
    });
    // 10000 bytes leave as 4096 + 4096 + 1808; emptying the pipe in each handler call measures one
    // chunk at a time.
    const QByteArray data(10000, 'x');
    pump.StdOut().Write(data.constData(), quint32(data.size()));
    pump.Resume();
    ASSERT_TRUE(WaitUntil([&] { return chunks.size() == 3; }));
    ServeEvents(50);
    EXPECT_EQ(chunks, (std::vector<qsizetype>{4096, 4096, 1808}));
}

TEST(StdStream, OutputBeforeErrorInOnePass) {
    Pipe out, err;
    TStdStream pump(None(), Of(out.w), Of(err.w), false);
    QStringList order;
    pump.SetOnStdOut([&](TStdStream*) { order << "out"; });
    pump.SetOnStdErr([&](TStdStream*) { order << "err"; });
    // The error line is queued first, yet output must leave first; queuing both before Resume lets
    // one pass find them together.
    pump.StdErr().Writeln("PROGRESS 10");
    pump.StdOut().Writeln("hello");
    pump.Resume();
    ASSERT_TRUE(WaitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QStringList{"out", "err"}));
    EXPECT_EQ(out.drain(), 14);
    EXPECT_EQ(err.drain(), 26);
}

TEST(StdStream, InputFromAFileArrivesInChunksThenStops) {
    TempDir dir;
    const QString path = dir.write("in.bin", QByteArray(5000, 'i'));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<quint32> chunks;
    {
        // The inner block destroys the pump before the descriptor it reads from is closed.
        TStdStream pump(Of(fd), None(), None(), false);
        pump.SetOnStdIn([&](TStdStream* s) {
            // The buffer is larger than a chunk, so the sizes 4096 and 904 come from the pump and
            // not from this read.
            char buf[8192];
            chunks.push_back(s->StdIn().Read(buf, sizeof buf));
        });
        pump.Resume();
        ASSERT_TRUE(WaitUntil([&] { return chunks.size() == 2; }));
        ServeEvents(100); // the size stays positive at the end of the file: nothing more comes
    }
    ::close(fd);
    EXPECT_EQ(chunks, (std::vector<quint32>{4096, 904}));
}

TEST(StdStream, ClosedHandleIsSkippedAndItsQueueKept) {
    Pipe err;
    // Closing the duplicate leaves a non-negative number that no longer names an open descriptor,
    // a different case from -1.
    int closed = ::dup(err.w);
    ::close(closed);
    TStdStream pump(Of(closed), Of(closed), Of(err.w), false);
    int outEvents = 0, errEvents = 0;
    pump.SetOnStdOut([&](TStdStream*) { ++outEvents; });
    pump.SetOnStdErr([&](TStdStream*) { ++errEvents; });
    pump.Resume();
    pump.StdOut().Writeln("never written");
    pump.StdErr().Writeln("written");
    ASSERT_TRUE(WaitUntil([&] { return errEvents == 1; }));
    ServeEvents(50);
    EXPECT_EQ(outEvents, 0);
    EXPECT_EQ(pump.StdOut().Length(), 30u);
    EXPECT_EQ(err.drain(), 18);
}

TEST(StdStream, ThrowingHandlerDoesNotStopThePump) {
    Pipe out;
    TStdStream pump(None(), Of(out.w), None(), false);
    int events = 0;
    pump.SetOnStdOut([&](TStdStream*) {
        // Counted before the throw, so that the waits below see the call.
        ++events;
        throw std::runtime_error("handler failed");
    });
    pump.Resume();
    pump.StdOut().Writeln("one");
    ASSERT_TRUE(WaitUntil([&] { return events == 1; }));
    pump.StdOut().Writeln("two");
    ASSERT_TRUE(WaitUntil([&] { return events == 2; }));
    EXPECT_EQ(out.drain(), 20);
}
