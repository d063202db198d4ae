/*
 * Checks the byte queue TFifo: what its UTF-16 and ANSI line readers return and how many bytes
 * they leave behind. A table takes readLine through its boundary cases, a second test mixes raw
 * bytes with both kinds of line, and a third puts four writers and a reader on one queue. Lengths
 * are in bytes, so a plain QString character counts two and the "\r\n" ending four. Without a
 * complete line, a reader returns an empty value and the queue keeps its bytes.
 */
#include "TFifo.h"

#include <QStringList>

#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
QByteArray Utf16(const QString& s) {
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2); // little-endian host
}
} // namespace

TEST(Fifo, LineReadingCases) {
    struct Case {
        const char* name;
        std::function<void(TFifo&)> fill;
        QString line;      // what readLine returns
        quint32 remaining; // bytes left queued after it
    } cases[] = {
        {"empty queue", [](TFifo&) {}, "", 0},
        {"one line", [](TFifo& f) { f.Writeln("abc"); }, "abc\r\n", 0},
        {"two lines, first comes out",
         [](TFifo& f) {
             f.Writeln("ab");
             f.Writeln("cd");
         },
         "ab\r\n", 8},
        {"partial line stays", [](TFifo& f) { f.WriteString(QString("abc")); }, "", 6},
        {"CR without LF yet", [](TFifo& f) { f.WriteString(QString("abc\r")); }, "", 8},
        {"separator at an odd offset",
         [](TFifo& f) {
             // The separator starts at byte 1, where a search in two-byte steps from byte 0 never
             // lands, so all 1 + 4 = 5 bytes stay.
             f.Write("x", 1);
             f.WriteString(QString("\r\n"));
         },
         "", 5},
        {"separator starting at LineMax",
         [](TFifo& f) {
             // Four characters fill bytes 0 to 7, so the separator starts at byte 8, which equals
             // the limit and is not found.
             f.SetLineMax(8);
             f.WriteString(QString("abcd\r\n"));
         },
         "", 12},
        {"separator starting below LineMax, ending past it",
         [](TFifo& f) {
             // Here the separator starts at byte 6, under the limit of 8, and is found although it
             // ends at byte 10.
             f.SetLineMax(8);
             f.WriteString(QString("abc\r\n"));
         },
         "abc\r\n", 0},
        {"other separator",
         [](TFifo& f) {
             f.SetLineSeparator("|");
             f.Writeln("a");
             f.Writeln("b");
         },
         "a|", 4},
        {"empty separator never ends a line",
         [](TFifo& f) {
             f.SetLineSeparator("");
             f.Writeln("a");
         },
         "", 2},
    };
    for (const Case& c : cases) {
        TFifo f;
        c.fill(f);
        EXPECT_EQ(f.readLine(), c.line) << c.name;
        EXPECT_EQ(f.Length(), c.remaining) << c.name;
    }
}

TEST(Fifo, BytesAndAnsiLines) {
    TFifo f;
    char buf[16];
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    EXPECT_EQ(f.WriteString(QString()), 0u);
    EXPECT_EQ(f.WriteString(QByteArray()), 0u);
    EXPECT_EQ(f.Writeln("ab"), 8u);
    EXPECT_EQ(f.Read(buf, 100), 8u); // past the end: what there is
    EXPECT_EQ(QByteArray(buf, 8), Utf16("ab\r\n"));
    EXPECT_EQ(f.Length(), 0u);

    // A partial line is completed by a later write; ANSI lines step byte by byte.
    EXPECT_EQ(f.WriteString(QByteArray("one\r")), 4u);
    EXPECT_EQ(f.readAnsiLine(), QByteArray());
    f.WriteString(QByteArray("\nx\r\n"));
    EXPECT_EQ(f.readAnsiLine(), QByteArray("one\r\n"));
    EXPECT_EQ(f.readAnsiLine(), QByteArray("x\r\n"));
    EXPECT_EQ(f.readAnsiLine(), QByteArray());

    f.WriteString(QString("h"));
    EXPECT_EQ(f.readLine(), "");
    f.WriteString(QString::fromUtf8("é\r\n"));
    EXPECT_EQ(f.readLine(), QString::fromUtf8("hé\r\n"));
}

TEST(Fifo, LinesFromConcurrentWritersNeverInterleave) {
    TFifo f;
    f.SetLineMax(1 << 20);
    constexpr int writers = 4, lines = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&f, w] {
            for (int i = 0; i < lines; ++i)
                f.Writeln(QStringLiteral("w%1 line %2 %3").arg(w).arg(i).arg(QString(40, QChar('a' + w))));
        });
    // A reader runs at the same time.
    QStringList got;
    std::thread reader([&] {
        while (got.size() < writers * lines) {
            // An empty result only means that no complete line is queued yet, so the loop polls
            // until all 8000 have arrived.
            const QString l = f.readLine();
            if (!l.isEmpty())
                got << l;
        }
    });
    for (auto& t : threads)
        t.join();
    reader.join();

    int next[writers] = {};
    // Writers may alternate line by line, but the lines of each must come out whole and in order,
    // so next[w] holds the number expected from writer w.
    for (const QString& l : got) {
        const int w = l.mid(1, 1).toInt();
        ASSERT_EQ(l,
                  QStringLiteral("w%1 line %2 %3\r\n").arg(w).arg(next[w]).arg(QString(40, QChar('a' + w))));
        ++next[w];
    }
    EXPECT_EQ(f.Length(), 0u);
}
