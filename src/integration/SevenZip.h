#pragma once

#include "Exception.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

// An error of the 7-Zip program: not found, not 7-Zip, or a failure status with its error lines.
class E7zError : public Exception {
public:
    using Exception::Exception;
    QString ClassName() const override { return QStringLiteral("E7zError"); }
};

// 7-Zip format class ids.
inline const QUuid CLSID_CFormat7z{QStringLiteral("{23170F69-40C1-278A-1000-000110070000}")};
inline const QUuid CLSID_CFormatZip{QStringLiteral("{23170F69-40C1-278A-1000-000110010000}")};

// Follows 7-Zip's progress output (-bsp1) piece by piece, as it comes.
class T7zProgress {
public:
    // Whether the piece shows a higher percentage than any before it.
    bool Rose(const char* data, std::size_t size);

private:
    int FBest = -1;
    std::string FDigits; // a number cut off at the end of the last piece
};

// The 7-Zip program: beside the executable, else on PATH, and answering as 7-Zip.
// Raises "Error loading library %s" or "%s is not a 7z library".
QString Locate7zProgram();

// The files of `dir` (no recursion) that one of the masks, separated by ";", matches, in name order.
QStringList FilesMatching(const QString& dir, const QString& masks);

// An archive being written: files are stored under their bare names at the archive's root.
class I7zOutArchive {
public:
    explicit I7zOutArchive(const QUuid& format);

    // A file that does not exist is skipped.
    void AddFile(const QString& path);
    // Every file of `dir` (no recursion) that one of the masks, separated by ";", matches.
    void AddFiles(const QString& dir, const QString& masks);
    // The compression level (7-Zip's property "X").
    void SetCompressionLevel(quint32 level) { FLevel = level; }
    // SaveToFile stops 7-Zip and raises once `cancel` reads true.
    void SetCancel(const std::atomic<bool>* cancel) { FCancel = cancel; }
    // Given a flag, 7-Zip writes at the lowest priority, and at the usual one once `hurry` reads true.
    void SetHurry(const std::atomic<bool>* hurry) { FHurry = hurry; }
    // Not empty: the archive is encrypted (AES-256, 7z only), its file names too.
    void SetPassword(const QString& password) { FPassword = password; }
    // Writes the archive beside `path` under a temporary name and puts it in place only once complete:
    // a failure leaves a file already at `path` as it was.
    void SaveToFile(const QString& path);

private:
    QString FProgram;
    QString FType;
    QStringList FFiles;
    std::optional<quint32> FLevel;
    const std::atomic<bool>* FCancel = nullptr;
    const std::atomic<bool>* FHurry = nullptr;
    QString FPassword;
};

// An archive being read.
class I7zInArchive {
public:
    explicit I7zInArchive(const QUuid& format);
    void OpenFile(const QString& path);
    // The password of an encrypted archive; empty: 7-Zip is given none.
    void SetPassword(const QString& password) { FPassword = password; }
    // Extracts every item into `dir`, overwriting files of the same name.
    void ExtractTo(const QString& dir);
    // Extracts the named items of the archive's root into `dir`, private from their first byte; an item
    // the archive lacks is an error. 7-Zip stops once `cancel` reads true.
    void ExtractItems(const QStringList& names, const QString& dir,
                      const std::atomic<bool>* cancel = nullptr);
    // The names of the archive's items; `plain`, when given, gets those that hold data 7-Zip does not call
    // encrypted.
    QStringList ItemNames(QStringList* plain = nullptr);
    // Reads every item and checks it against its checksum; raises E7zError when the archive is damaged.
    void Test();
    // Test stops 7-Zip and raises once `cancel` reads true.
    void SetCancel(const std::atomic<bool>* cancel) { FCancel = cancel; }
    // Given a flag, Test reads at the lowest priority, and at the usual one once `hurry` reads true.
    void SetHurry(const std::atomic<bool>* hurry) { FHurry = hurry; }

private:
    QString FProgram;
    QString FType;
    QString FArchive;
    const std::atomic<bool>* FCancel = nullptr;
    const std::atomic<bool>* FHurry = nullptr;
    QString FPassword;
};
