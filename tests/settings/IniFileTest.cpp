#include "IniFile.h"
#include "Exception.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(IniFile, LookupRules) {
    const TIniData ini =
        TIniData::FromBytes("junk=before any section\n"
                            "[Dossier1]\n"
                            "  IbFile  =  /data/a.gdb  \n"
                            "URL=http://h/?a=b=c\n"
                            "ibfile=/second/ignored.gdb\n"
                            "EMPTY=\n"
                            "[dossier1]\n"
                            "TAVOSERVICE=from-repeated-section\n"
                            "[Société]\n"
                            "\tIbFile=/data/s.gdb\n"
                            "[" +
                            QByteArray(70, 'x') +
                            "]\n"
                            "Une_Clé_Bien_Plus_Longue_Que_Soixante_Quatre_Caractères_Pour_Voir=long\n");
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"DOSSIER1", "IBFILE", "/data/a.gdb"},  // case of section and key ignored, blanks trimmed
        {"dossier1", "url", "http://h/?a=b=c"}, // value after the first "="
        {"Dossier1", "EMPTY", ""},
        {"Dossier1", "TAVOSERVICE", ""}, // the first section of a name wins
        {"Dossier1", "junk", ""},        // keys before any section belong to none
        {"Missing", "IBFILE", ""},
        {"SOCIÉTÉ", "ibfile", "/data/s.gdb"}, // beyond ASCII, and a tab before the key
        {"  société\t", " IBFILE", "/data/s.gdb"},
        {"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
         "UNE_CLÉ_BIEN_PLUS_LONGUE_QUE_SOIXANTE_QUATRE_CARACTÈRES_POUR_VOIR", "long"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key), QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;
    EXPECT_EQ(ini.Sections(), (QStringList{"Dossier1", QString::fromUtf8("Société"), QString(70, 'x')}));
}

TEST(IniFile, WriteKeepsEveryOtherByte) {
    TempDir dir;
    const QByteArray original = "\xEF\xBB\xBF; comment\r\n"
                                "[GENERAL]\r\n"
                                "FIN=06:00\r\n"
                                "\r\n"
                                "[D\xC3\xA9j\xC3\xA0]\r\n"
                                "LAST = 01/12/2026\r\n"
                                "IBFILE=/x.gdb\r\n"
                                "\r\n"
                                "[Other]\n"
                                "KEY=v";
    const QString path = dir.write("q.ini", original);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    IniWriteString(path, QString::fromUtf8("DÉJÀ"), "last", "14/12/2026 21:05:03"); // replaced in place
    IniWriteInteger(path, QString::fromUtf8("déjà"), "LASTRESULT", 7); // new key ends the section
    IniWriteString(path, "other", "TIME", "12,5");                     // last line had no end
    IniWriteString(path, "New", "LAST", "x");                          // new section at the end

    EXPECT_EQ(dir.read("q.ini"), QByteArray("\xEF\xBB\xBF; comment\r\n"
                                            "[GENERAL]\r\n"
                                            "FIN=06:00\r\n"
                                            "\r\n"
                                            "[D\xC3\xA9j\xC3\xA0]\r\n"
                                            "LAST=14/12/2026 21:05:03\r\n"
                                            "IBFILE=/x.gdb\r\n"
                                            "LASTRESULT=7\r\n"
                                            "\r\n"
                                            "[Other]\n"
                                            "KEY=v\r\n"
                                            "TIME=12,5\r\n"
                                            "[New]\r\n"
                                            "LAST=x\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(dir.path()).entryList({"q.ini*"}, QDir::Files), QStringList{"q.ini"}); // no temporary left
}

TEST(IniFile, Utf16AndLatin1FilesKeepTheirEncoding) {
    TempDir dir;
    QByteArray utf16("\xFF\xFE");
    for (char c : QByteArray("[A]\r\nK=1\r\n")) {
        utf16.append(c);
        utf16.append('\0');
    }
    const QString p16 = dir.write("u16.ini", utf16);
    EXPECT_EQ(IniReadString(p16, "a", "k"), "1");
    IniWriteString(p16, "A", "K", "2");
    QByteArray expected("\xFF\xFE");
    for (char c : QByteArray("[A]\r\nK=2\r\n")) {
        expected.append(c);
        expected.append('\0');
    }
    EXPECT_EQ(dir.read("u16.ini"), expected);

    const QString pl = dir.write("latin1.ini", "[A]\nNOM=caf\xE9\nK=1\n"); // not UTF-8
    IniWriteString(pl, "A", "K", "2");
    EXPECT_EQ(dir.read("latin1.ini"), QByteArray("[A]\nNOM=caf\xE9\nK=2\n"));
}

TEST(IniFile, MissingFileReadsEmptyAndIsCreatedOnWrite) {
    TempDir dir;
    const QString path = dir.file("none.ini");
    EXPECT_EQ(IniReadString(path, "GENERAL", "FIN"), "");
    IniWriteString(path, "D", "LAST", "v");
    EXPECT_EQ(dir.read("none.ini"), QByteArray("[D]\nLAST=v\n"));
}

TEST(IniFile, UnreadableFileIsNeverOverwritten) {
    TempDir dir;
    QDir(dir.path()).mkdir("a-folder.ini"); // exists, cannot be read as a file
    EXPECT_THROW(IniWriteString(dir.file("a-folder.ini"), "D", "K", "v"), EIniFileException);
    EXPECT_TRUE(QFileInfo(dir.file("a-folder.ini")).isDir());
}

// The write is cut short by the file-size limit, as a full disk would: the previous file stays whole.
TEST(IniFile, WriteFailingPartWayLeavesOldFileWhole) {
    TempDir dir;
    const QByteArray original = "[GENERAL]\nFIN=06:00\n[D]\nLAST=01/12/2026\n";
    const QString path = dir.write("q.ini", original);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        try {
            IniWriteString(path, "D", "TAVOSERVICE", QString(100000, QLatin1Char('x')));
        } catch (const EIniFileException& e) {
            ::_exit(e.Message().contains("q.ini") ? 42 : 1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42) << "the failed write must raise with the file's name";

    EXPECT_EQ(dir.read("q.ini"), original);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(QDir(dir.path()).entryList({"q.ini*"}, QDir::Files), QStringList{"q.ini"});
}

// The temporary copy holds the password too: as created (here left behind by a write killed part way), it
// is never readable beyond the file it replaces, and private when there was none.
TEST(IniFile, TemporaryCopyNeverWiderThanTheFile) {
    const struct {
        const char* name;
        int mode; // -1: no file yet
        unsigned expectedAtMost;
    } cases[] = {{"private", 0600, 0600}, {"group", 0640, 0640}, {"new", -1, 0600}};
    for (const auto& c : cases) {
        TempDir dir;
        const QString path = dir.file("q.ini");
        if (c.mode >= 0) {
            dir.write("q.ini", "[GENERAL]\nFIN=06:00\n");
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.mode)), 0);
        }
        const mode_t oldMask = ::umask(0); // the widest the program could be given
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit lim{4096, 4096}; // SIGXFSZ kills it in the middle of the write
            ::setrlimit(RLIMIT_FSIZE, &lim);
            IniWriteString(path, "D", "IB_PASSWORD", QString(100000, QLatin1Char('x')));
            ::_exit(0);
        }
        ::umask(oldMask);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
        const QStringList left = QDir(dir.path()).entryList({"q.ini.tmp.*"}, QDir::Files | QDir::Hidden);
        ASSERT_EQ(left.size(), 1) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir.file(left[0])).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~c.expectedAtMost, 0u)
            << c.name << " " << std::oct << (st.st_mode & 0777);
    }
}

// A settings file reached through a symbolic link stays a link; its target takes the write.
TEST(IniFile, SymbolicLinkStaysALink) {
    TempDir dir;
    QDir(dir.path()).mkdir("etc");
    const QString target = dir.write("etc/quillon.ini", "[D]\nIBFILE=/d.gdb\n");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    const QString link = dir.file("quillon.ini");
    ASSERT_TRUE(QFile::link("etc/quillon.ini", link)); // relative, as administrators make them
    IniWriteString(link, "D", "LASTRESULT", "0");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(dir.read("etc/quillon.ini"), QByteArray("[D]\nIBFILE=/d.gdb\nLASTRESULT=0\n"));
    EXPECT_EQ(QFileInfo(target).permissions() & 0x0077, 0); // its mode kept: nothing for group or others
    EXPECT_EQ(QDir(dir.path()).entryList({"quillon.ini*"}, QDir::Files | QDir::System),
              QStringList{"quillon.ini"});
}

namespace {

// How many times a file of the folder was renamed onto `name` while `write` ran: one per replace.
int ReplacesDuring(const QString& folder, const QString& name, const std::function<void()>& write) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The temporary files' moves out come between: the kernel merges equal events that follow each other.
    EXPECT_GE(::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_MOVED_FROM), 0);
    write();
    int count = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;
             p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            if ((reinterpret_cast<inotify_event*>(p)->mask & IN_MOVED_TO) &&
                QFile::decodeName(reinterpret_cast<inotify_event*>(p)->name) == name)
                ++count;
    ::close(fd);
    return count;
}

} // namespace

// A finished attempt's history is one replace: a kill between two keys cannot split it.
TEST(IniFile, HistoryKeysInOneReplace) {
    TempDir dir;
    const QString path = dir.write("q.ini", "[GENERAL]\nFIN=06:00\n[D]\nIBFILE=/d.gdb\nLASTRESULT=3\n");
    const int replaces = ReplacesDuring(dir.path(), "q.ini", [&] {
        IniWriteValues(path, "d",
                       {{"LASTRESULT", "0"},
                        {"TIME", "12,5"},
                        {"LASTOK", "14/12/2026 21:05:03"},
                        {"LASTARCHIVE", "/b/d.7z"}});
    });
    EXPECT_EQ(replaces, 1);
    EXPECT_EQ(dir.read("q.ini"), QByteArray("[GENERAL]\nFIN=06:00\n[D]\nIBFILE=/d.gdb\nLASTRESULT=0\n"
                                            "TIME=12,5\nLASTOK=14/12/2026 21:05:03\nLASTARCHIVE=/b/d.7z\n"));
}

// An administrator appends lines (echo >> quillon.ini) while the history is written again and again, here
// through a link to a file of mode 0640: every line survives, the link stays a link, the mode stays.
TEST(IniFile, LinesAppendedDuringWritesSurvive) {
    TempDir dir;
    QDir(dir.path()).mkdir("etc");
    const QString target = dir.write("etc/quillon.ini", "[D]\nIBFILE=/d.gdb\n[Notes]\n");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const QString link = dir.file("quillon.ini");
    ASSERT_TRUE(QFile::link("etc/quillon.ini", link));

    constexpr int lines = 200;
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    std::thread appender([&] {
        const QByteArray file = QFile::encodeName(link);
        for (int i = 0; i < lines; ++i) {
            const int fd = ::open(file.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                const QByteArray line = "N" + QByteArray::number(i) + "=x\n";
                EXPECT_EQ(::write(fd, line.constData(), size_t(line.size())), line.size());
                ::close(fd);
            } else {
                ADD_FAILURE() << "open failed for line " << i;
            }
            // At least one whole write between two lines, however slow the machine: the writes and the appends
            // always overlap.
            const int seen = writes;
            while (writes == seen)
                std::this_thread::sleep_for(std::chrono::microseconds(200 + (i % 7) * 150));
        }
        done = true;
    });
    while (!done) {
        IniWriteValues(link, "D", {{"LASTRESULT", QString::number(writes.load())}, {"TIME", "1"}});
        ++writes;
    }
    appender.join();

    const QByteArray text = dir.read("etc/quillon.ini");
    for (int i = 0; i < lines; ++i)
        EXPECT_EQ(text.count("\nN" + QByteArray::number(i) + "=x\n"), 1) << "line " << i;
    EXPECT_TRUE(text.startsWith("[D]\nIBFILE=/d.gdb\nLASTRESULT=" + QByteArray::number(writes.load() - 1) +
                                "\nTIME=1\n[Notes]\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Writers wait for each other: two of them writing different keys at once lose none.
TEST(IniFile, ConcurrentWritersLoseNoKey) {
    TempDir dir;
    const QString path = dir.write("q.ini", "[A]\n[B]\n");
    constexpr int keys = 40;
    auto writer = [&](const char* section) {
        for (int i = 0; i < keys; ++i)
            IniWriteString(path, section, "K" + QString::number(i), QString::number(i));
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    const TIniData ini = TIniData::Load(path);
    for (const char* section : {"A", "B"})
        for (int i = 0; i < keys; ++i)
            EXPECT_EQ(ini.ReadString(section, "K" + QString::number(i)), QString::number(i)) << section << i;
}
