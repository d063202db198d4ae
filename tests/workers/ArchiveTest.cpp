#include "ArchiveWriter.h"
#include "Programs.h"
#include "SevenZip.h"
#include "TBaseThread.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <cstring>

#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

class ArchiveThread : public TBaseThread {
public:
    std::function<void(ArchiveThread&)> body;
    explicit ArchiveThread(std::function<void(ArchiveThread&)> b)
        : TBaseThread({}, nullptr, {}, nullptr, nullptr, true), body(std::move(b)) {}
    QString GetErrorLibelle(qint32) const override { return {}; }
    using TBaseThread::ArchiveFiles;
    using TBaseThread::ExtractArchive;
    using TBaseThread::ExtractArchiveAs;

protected:
    void Execute() override { body(*this); }
};

QStringList InWorker(std::function<void(ArchiveThread&)> body) {
    ArchiveThread t(std::move(body));
    t.start();
    EXPECT_TRUE(WaitUntil([&] { return t.isFinished(); }, 60000));
    return t.Logs();
}

QStringList FilesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Swaps PATH for the test's duration.
class PathOverride {
public:
    explicit PathOverride(const QString& path) : FOld(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~PathOverride() { qputenv("PATH", FOld); }

private:
    QByteArray FOld;
};

} // namespace

TEST(Archives, RoundTripsIn7zAndZip) {
    TempDir dir;
    QDir(dir.path()).mkdir("src");
    dir.write("src/a.txt", "alpha\n");
    dir.write("src/b.log", "bravo\n");
    dir.write("src/c.dat", "charlie\n");
    dir.write("src/t*wo.txt", "literal star\n");

    bool ok7z = false, okZip = false, okNoExt = false, okUpper = false;
    QStringList log = InWorker([&](ArchiveThread& t) {
        // Masks, several per entry; a listed file that does not exist is skipped.
        ok7z =
            t.ArchiveFiles({dir.file("src/*.txt;*.log"), dir.file("src/missing.bin")}, dir.file("SAVE.7z"));
        ok7z &= t.ExtractArchive(dir.file("x7z"), dir.file("SAVE.7z")); // no trailing separator
        okUpper = t.ExtractArchive(dir.file("xupper/"), dir.file("SAVE.7z"));
    });
    EXPECT_TRUE(ok7z) << log.join('\n').toStdString();
    EXPECT_TRUE(okUpper);
    EXPECT_EQ(FilesIn(dir.file("x7z")), (QStringList{"a.txt", "b.log", "t*wo.txt"}));
    EXPECT_EQ(dir.read("x7z/b.log"), "bravo\n");

    // A zip written through the binding reads back by extension, or with no extension at all.
    I7zOutArchive zip(CLSID_CFormatZip);
    zip.AddFile(dir.file("src/c.dat"));
    zip.SaveToFile(dir.file("save.zip"));
    QFile::copy(dir.file("save.zip"), dir.file("noext"));
    log = InWorker([&](ArchiveThread& t) {
        okZip = t.ExtractArchive(dir.file("xzip"), dir.file("save.zip"));
        okNoExt = t.ExtractArchive(dir.file("xnoext"), dir.file("noext"));
        // The zip format named explicitly for a 7z archive fails, and says so.
        EXPECT_FALSE(t.ExtractArchiveAs(dir.file("xwrong"), dir.file("SAVE.7z"), CLSID_CFormatZip));
    });
    EXPECT_TRUE(okZip && okNoExt) << log.join('\n').toStdString();
    EXPECT_EQ(dir.read("xzip/c.dat"), "charlie\n");
    EXPECT_EQ(dir.read("xnoext/c.dat"), "charlie\n");
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains(" - !! Exception : E7zError - ")) << log[0].toStdString();
}

TEST(Archives, LevelReachesTheProgram) {
    TempDir dir;
    QByteArray data;
    for (int i = 0; i < 20000; ++i)
        data += "ligne de journal répétée " + QByteArray::number(i % 97) + "\n";
    const QString src = dir.write("data.txt", data);
    qint64 sizes[2];
    const quint32 levels[2] = {0, 9};
    for (int i = 0; i < 2; ++i) {
        I7zOutArchive a(CLSID_CFormat7z);
        a.AddFile(src);
        a.SetCompressionLevel(levels[i]);
        a.SaveToFile(dir.file(QStringLiteral("l%1.7z").arg(levels[i])));
        sizes[i] = QFileInfo(dir.file(QStringLiteral("l%1.7z").arg(levels[i]))).size();
    }
    EXPECT_GT(sizes[0], data.size()); // stored
    EXPECT_LT(sizes[1] * 10, sizes[0]);
}

// The new archive replaces the old one only once complete.
TEST(Archives, FailedArchiveLeavesThePreviousOneWhole) {
    TempDir dir;
    dir.write("a.txt", "first\n");
    bool first = false, second = true;
    const mode_t oldMask = ::umask(022);
    InWorker([&](ArchiveThread& t) { first = t.ArchiveFiles({dir.file("a.txt")}, dir.file("SAV.7z")); });
    ::umask(oldMask);
    ASSERT_TRUE(first);
    EXPECT_EQ(QFileInfo(dir.file("SAV.7z")).permissions() & 0x0077, 0); // a whole database: private
    const QByteArray before = dir.read("SAV.7z");

    QDir(dir.path()).mkdir("SAV.7z.part"); // the temporary archive cannot be written
    dir.write("a.txt", "second\n");
    const QStringList log =
        InWorker([&](ArchiveThread& t) { second = t.ArchiveFiles({dir.file("a.txt")}, dir.file("SAV.7z")); });
    EXPECT_FALSE(second);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains("!! Exception : E7zError - ")) << log[0].toStdString();
    EXPECT_EQ(dir.read("SAV.7z"), before);
}

TEST(Archives, MissingOrForeignProgram) {
    TempDir dir;
    dir.write("a.txt", "x");
    {
        PathOverride path(dir.path()); // nothing called 7zz here, nor beside the test program
        bool ok = true;
        const QStringList log =
            InWorker([&](ArchiveThread& t) { ok = t.ArchiveFiles({dir.file("a.txt")}, dir.file("S.7z")); });
        EXPECT_FALSE(ok);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].endsWith(" - !! Exception : E7zError - Error loading library 7zz"))
            << log[0].toStdString();
    }
    {
        // What a program answered counts for that very file only: one put in its place is asked again.
        const QString fake = dir.write("7zz", "#!/bin/sh\necho '7-Zip (z) stand-in'\n");
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        PathOverride path(dir.path());
        EXPECT_NO_THROW(I7zInArchive{CLSID_CFormat7z});
        dir.write("7zz", "#!/bin/sh\necho 'not an archiver'\n");
        try {
            I7zInArchive a(CLSID_CFormat7z);
            FAIL() << "a foreign program was taken for 7-Zip";
        } catch (const E7zError& e) {
            EXPECT_EQ(e.Message(), "7zz is not a 7z library");
        }
    }
    EXPECT_FALSE(QFile::exists(dir.file("S.7z")));
}

// 7-Zip's progress counts only when its percentage rises, a number cut between two pieces included.
TEST(Archives, ProgressIsARisingPercentage) {
    const struct {
        const char* piece;
        bool rose;
    } pieces[] = {
        {"  0%", true},
        {"\b\b\b\b  0%", false},
        {"  1", false},
        {"2% 1 + SAV.GBK", true},
        {" 12% 1 + SAV.GBK", false},
        {"Scanning 100 files", false},
        {"99%", true},
        {"5%", false},
        {"100%", true},
    };
    T7zProgress progress;
    for (const auto& p : pieces)
        EXPECT_EQ(progress.Rose(p.piece, std::strlen(p.piece)), p.rose) << p.piece;
}

// With a password the archive opens with it alone and hides its file names too; extraction takes the same
// password. Without one the archive is plain, as before.
TEST(Archives, EncryptedWithItsNamesHidden) {
    TempDir dir;
    dir.write("VELMORA.GBK", "the whole database");
    const QString password = QString::fromUtf8("p@ss wörd €");
    auto listed = [&](const QString& archive) {
        QProcess list; // as an administrator would, nobody typing a password
        list.start(QString::fromLatin1(quillon::platform::SevenZipProgramName()), {"l", "-slt", archive});
        list.closeWriteChannel();
        EXPECT_TRUE(list.waitForFinished(60000));
        return std::pair{list.exitCode(), list.readAll()};
    };

    TArchiveWriter writer(1);
    writer.SetPassword(password);
    ASSERT_TRUE(writer.Write({dir.file("VELMORA.GBK")}, dir.file("SAV.7z")).Ok());
    EXPECT_TRUE(writer.Test(dir.file("SAV.7z")).Ok());
    const auto [code, text] = listed(dir.file("SAV.7z"));
    EXPECT_NE(code, 0);
    EXPECT_FALSE(text.contains("VELMORA")) << text.toStdString();
    const QByteArray bytes = dir.read("SAV.7z");
    EXPECT_FALSE(bytes.contains("VELMORA"));
    EXPECT_FALSE(bytes.contains(QByteArray("V\0E\0L\0M\0O\0R\0A", 13))); // 7z stores names in UTF-16

    for (const QString& other : {QString(), QStringLiteral("p@ss w")}) {
        TArchiveWriter reader;
        reader.SetPassword(other);
        EXPECT_EQ(reader.Test(dir.file("SAV.7z")).Status, TArchiveResult::TStatus::Failed)
            << other.toStdString();
    }
    I7zInArchive in(CLSID_CFormat7z);
    in.OpenFile(dir.file("SAV.7z"));
    in.SetPassword(password);
    in.ExtractTo(dir.file("out"));
    EXPECT_EQ(dir.read("out/VELMORA.GBK"), "the whole database");

    ASSERT_TRUE(TArchiveWriter(1).Write({dir.file("VELMORA.GBK")}, dir.file("PLAIN.7z")).Ok());
    const auto [plainCode, plainText] = listed(dir.file("PLAIN.7z"));
    EXPECT_EQ(plainCode, 0);
    EXPECT_TRUE(plainText.contains("Path = VELMORA.GBK")) << plainText.toStdString();
    EXPECT_FALSE(plainText.contains("Encrypted = +"));
}

// Listed with the password, as a restore lists what it restores: an archive written with it has no item in
// clear, an empty file aside (there is no data to encrypt); one written without it has its data in clear,
// whatever password it is read with.
TEST(Archives, ListingTellsWhatIsInClear) {
    TempDir dir;
    dir.write("SAV.GBK", "the whole database");
    dir.write("a.properties", "");
    const QStringList files{dir.file("SAV.GBK"), dir.file("a.properties")};
    TArchiveWriter encrypted(1);
    encrypted.SetPassword("s3cret");
    ASSERT_TRUE(encrypted.Write(files, dir.file("SAV.7z")).Ok());
    ASSERT_TRUE(TArchiveWriter(1).Write(files, dir.file("PLAIN.7z")).Ok());
    const struct {
        const char* archive;
        QStringList plain;
    } cases[] = {{"SAV.7z", {}}, {"PLAIN.7z", {"SAV.GBK"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        TArchiveItems items;
        ASSERT_TRUE(encrypted.List(dir.file(c.archive), items).Ok());
        items.Names.sort();
        EXPECT_EQ(items.Names, (QStringList{"SAV.GBK", "a.properties"}));
        EXPECT_EQ(items.Plain, c.plain);
    }
}
