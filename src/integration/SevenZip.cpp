#include "SevenZip.h"

#include "ChildProcess.h"
#include "FileSafety.h"
#include "Programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace {

QString ProgramName() {
    return QString::fromLatin1(quillon::platform::SevenZipProgramName());
}

QString TypeSwitch(const QUuid& format) {
    if (format == CLSID_CFormat7z)
        return QStringLiteral("-t7z");
    if (format == CLSID_CFormatZip)
        return QStringLiteral("-tzip");
    throw E7zError(QStringLiteral("Format d'archive non pris en charge : %1").arg(format.toString()));
}

// 7-Zip reads a password it asks for as one line of its standard input: the only way it gets there
// without showing in the process list or the environment.
std::string PasswordInput(const QString& password) {
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r')))
        throw E7zError(QStringLiteral("Le mot de passe des archives ne peut pas tenir sur plusieurs lignes"));
    return (password + QLatin1Char('\n')).toUtf8().toStdString();
}

struct TRun {
    int exitCode = -1;
    QString output; // both streams
    QString errors; // standard error alone (no progress lines)
};

// 7-Zip reports its progress (-bsp1): a run whose percentage does not rise for this long is stuck, whatever
// else it prints, and is stopped, so that the database and its service are not left down for the night.
constexpr auto SilenceBound = std::chrono::minutes(15);

// Runs the program with an argument vector (no shell) in an empty folder, so that a call without file
// arguments can never pick up the files of the current folder. Anything but an exit code raises, with the
// line that says how it ended.
// Writing and testing run beside the restore and the application: they take only what the machine leaves.
TRun Run(const QString& program, const QStringList& args, bool privateFiles = false,
         const std::atomic<bool>* cancel = nullptr, const QString& password = {}, bool lowestPriority = false,
         const std::atomic<bool>* hurry = nullptr) {
    QTemporaryDir cwd;
    quillon::platform::ChildOptions options;
    if (!password.isEmpty())
        options.input = PasswordInput(password);
    options.silenceBound = SilenceBound;
    auto progress = std::make_shared<T7zProgress>();
    options.progress = [progress](std::string_view output) {
        return progress->Rose(output.data(), output.size());
    };
    options.privateFiles = privateFiles;
    options.cancel = cancel;
    options.lowestPriority = lowestPriority;
    options.hurry = hurry;
    if (cwd.isValid())
        options.workingDirectory = QFile::encodeName(cwd.path()).toStdString();
    std::vector<std::string> argv{program.toUtf8().toStdString()}; // Qt 6 names files in UTF-8
    for (const QString& a : args)
        argv.push_back(a.toUtf8().toStdString());
    const quillon::platform::ChildResult child = quillon::platform::RunChild(argv, options);
    TRun r;
    r.errors = QString::fromLocal8Bit(child.err);
    r.output = QString::fromLocal8Bit(child.out) + r.errors;
    if (child.outcome != quillon::platform::ChildOutcome::Exited)
        throw E7zError(QString::fromUtf8(
            quillon::platform::DescribeChild(QFileInfo(program).fileName().toStdString(), child, options)));
    r.exitCode = child.exitCode;
    return r;
}

[[noreturn]] void RaiseFailure(const TRun& r) {
    QStringList errors;
    for (const QString& line : r.output.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("ERROR")) || t.startsWith(QLatin1String("WARNING")) ||
            t.contains(QLatin1String("errno=")))
            errors << t;
    }
    throw E7zError(QStringLiteral("7-Zip a échoué (code %1) : %2")
                       .arg(r.exitCode)
                       .arg(!errors.isEmpty()               ? errors.join(QStringLiteral(" ; "))
                            : !r.errors.trimmed().isEmpty() ? r.errors.trimmed()
                                                            : r.output.trimmed()));
}

} // namespace

bool T7zProgress::Rose(const char* data, std::size_t size) {
    bool rose = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c >= '0' && c <= '9') {
            if (FDigits.size() < 3)
                FDigits += c;
            continue;
        }
        if (c == '%' && !FDigits.empty()) {
            const int percent = std::stoi(FDigits);
            if (percent > FBest) {
                FBest = percent;
                rose = true;
            }
        }
        FDigits.clear();
    }
    return rose;
}

QString Locate7zProgram() {
    const QString name = ProgramName();
    QString path;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    if (QFileInfo(beside).isExecutable())
        path = beside;
    else
        path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        throw E7zError(QStringLiteral("Error loading library %1").arg(name));
    // Asking it what it is starts one more program for every archive written, tested or read: the answer
    // is kept for the very file that gave it.
    static std::mutex lock;
    static QString answered;
    const QFileInfo program(path);
    const QString identity = QStringLiteral("%1|%2|%3")
                                 .arg(program.canonicalFilePath())
                                 .arg(program.size())
                                 .arg(program.lastModified().toMSecsSinceEpoch());
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (answered == identity)
            return path;
    }
    TRun info;
    try {
        info = Run(path, {QStringLiteral("i")});
    } catch (const E7zError&) {
        throw E7zError(QStringLiteral("%1 is not a 7z library").arg(name));
    }
    if (info.exitCode != 0 || !info.output.contains(QLatin1String("7-Zip")))
        throw E7zError(QStringLiteral("%1 is not a 7z library").arg(name));
    const std::lock_guard<std::mutex> hold(lock);
    answered = identity;
    return path;
}

I7zOutArchive::I7zOutArchive(const QUuid& format) : FProgram(Locate7zProgram()), FType(TypeSwitch(format)) {}

void I7zOutArchive::AddFile(const QString& path) {
    const QFileInfo fi(path);
    if (fi.isFile())
        FFiles << fi.absoluteFilePath();
}

QStringList FilesMatching(const QString& dir, const QString& masks) {
    const QStringList filters = masks.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList files;
    if (filters.isEmpty())
        return files;
    QDir d(dir.isEmpty() ? QStringLiteral(".") : dir);
    for (const QFileInfo& fi :
         d.entryInfoList(filters, QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        files << fi.absoluteFilePath();
    return files;
}

void I7zOutArchive::AddFiles(const QString& dir, const QString& masks) {
    FFiles << FilesMatching(dir, masks);
}

void I7zOutArchive::SaveToFile(const QString& path) {
    const QString target = QFileInfo(path).absoluteFilePath();
    const QString temp = target + QStringLiteral(".part");
    QFile::remove(temp); // left by an interrupted run: 7-Zip would add to it
    // Absolute paths (never starting with "-" or "@"), stored under their bare names; -spd: a "*" or "?"
    // in a name is a character, not a wildcard.
    QStringList args{QStringLiteral("a"), FType, QStringLiteral("-spd"), QStringLiteral("-y"),
                     QStringLiteral("-bsp1")};
    if (FLevel)
        args << QStringLiteral("-mx=%1").arg(*FLevel);
    // A solid block per kind of file: the small control file then reads without unpacking the backup.
    if (FType == QLatin1String("-t7z"))
        args << QStringLiteral("-ms=e");
    // "-p" without a value: 7-Zip asks for the password on its standard input.
    if (!FPassword.isEmpty())
        args << QStringLiteral("-p") << QStringLiteral("-mhe=on");
    args << QStringLiteral("--") << temp << FFiles;
    // The archive holds a whole database: private from its first byte.
    TRun r;
    try {
        r = Run(FProgram, args, true, FCancel, FPassword, FHurry != nullptr, FHurry);
    } catch (const E7zError&) {
        QFile::remove(temp);
        throw;
    }
    if (r.exitCode != 0) {
        QFile::remove(temp);
        RaiseFailure(r);
    }
    // Whole on the disk before it takes its name, and its name on the disk before anyone relies on it.
    std::string error;
    if (!quillon::platform::FlushFile(QFile::encodeName(temp).toStdString(), error)) {
        QFile::remove(temp);
        throw E7zError(QStringLiteral("Écriture sur disque impossible de %1 : %2")
                           .arg(temp, QString::fromLocal8Bit(error.c_str())));
    }
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(temp.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec) {
        QFile::remove(temp);
        throw E7zError(QStringLiteral("Impossible de remplacer %1 : %2")
                           .arg(target, QString::fromLocal8Bit(ec.message().c_str())));
    }
    if (!quillon::platform::FlushFolder(QFile::encodeName(QFileInfo(target).absolutePath()).toStdString(),
                                        error))
        throw E7zError(QStringLiteral("Écriture sur disque impossible du dossier de %1 : %2")
                           .arg(target, QString::fromLocal8Bit(error.c_str())));
}

I7zInArchive::I7zInArchive(const QUuid& format) : FProgram(Locate7zProgram()), FType(TypeSwitch(format)) {}

void I7zInArchive::OpenFile(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.isFile())
        throw E7zError(QStringLiteral("Archive introuvable : %1").arg(path));
    FArchive = fi.absoluteFilePath();
}

void I7zInArchive::ExtractTo(const QString& dir) {
    QString out = QFileInfo(dir).absoluteFilePath();
    if (!out.endsWith(QLatin1Char('/')))
        out += QLatin1Char('/');
    // Reading, 7-Zip takes "-p" alone as an empty password: without it, it asks for the password of an
    // encrypted archive on its standard input.
    const TRun r = Run(FProgram,
                       {QStringLiteral("x"), FType, QStringLiteral("-y"), QStringLiteral("-spd"),
                        QStringLiteral("-bsp1"), QStringLiteral("-o") + out, QStringLiteral("--"), FArchive},
                       false, nullptr, FPassword);
    if (r.exitCode != 0)
        RaiseFailure(r);
}

void I7zInArchive::ExtractItems(const QStringList& names, const QString& dir,
                                const std::atomic<bool>* cancel) {
    QString out = QFileInfo(dir).absoluteFilePath();
    if (!out.endsWith(QLatin1Char('/')))
        out += QLatin1Char('/');
    // "e": no folders from the archive; -spd: names are names, not wildcards. 7-Zip says nothing of a name
    // it did not find, so each is checked after.
    QStringList args{QStringLiteral("e"),     FType,
                     QStringLiteral("-y"),    QStringLiteral("-spd"),
                     QStringLiteral("-bsp1"), QStringLiteral("-o") + out,
                     QStringLiteral("--"),    FArchive};
    args << names;
    const TRun r = Run(FProgram, args, true, cancel, FPassword);
    if (r.exitCode != 0)
        RaiseFailure(r);
    for (const QString& name : names)
        if (!QFileInfo(out + name).isFile())
            throw E7zError(QStringLiteral("%1 ne contient pas %2").arg(FArchive, name));
}

QStringList I7zInArchive::ItemNames(QStringList* plain) {
    const TRun r = Run(FProgram,
                       {QStringLiteral("l"), FType, QStringLiteral("-slt"), QStringLiteral("-ba"),
                        QStringLiteral("--"), FArchive},
                       false, nullptr, FPassword);
    if (r.exitCode != 0)
        RaiseFailure(r);
    // One block of "Key = value" lines per item, "Path" first. An item is encrypted only when its block
    // says "Encrypted = +", a block that says nothing counts as plain; an empty file has no data to encrypt,
    // and 7-Zip says "-" of it even in an encrypted archive.
    QStringList names;
    std::vector<bool> sealed;
    for (const QString& raw : r.output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("Path = "))) {
            names << line.mid(7);
            sealed.push_back(false);
        } else if (!sealed.empty() &&
                   (line == QLatin1String("Encrypted = +") || line == QLatin1String("Size = 0"))) {
            sealed.back() = true;
        }
    }
    if (plain)
        for (qsizetype i = 0; i < names.size(); ++i)
            if (!sealed[size_t(i)])
                *plain << names[i];
    return names;
}

void I7zInArchive::Test() {
    const TRun r = Run(FProgram,
                       {QStringLiteral("t"), FType, QStringLiteral("-y"), QStringLiteral("-bsp1"),
                        QStringLiteral("--"), FArchive},
                       false, FCancel, FPassword, FHurry != nullptr, FHurry);
    if (r.exitCode != 0)
        RaiseFailure(r);
}
