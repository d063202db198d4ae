#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// How an archive operation ended; `Words` holds what 7-Zip (or the file system) said when it did not work.
struct TArchiveResult {
    enum class TStatus {
        Done,
        Failed,      // 7-Zip ran and refused, or was stopped
        Unavailable, // no working 7-Zip program
    };
    TStatus Status = TStatus::Failed;
    QString Words;
    bool Ok() const { return Status == TStatus::Done; }
};

// What an archive holds, as 7-Zip lists it.
struct TArchiveItems {
    QStringList Names;
    // Those whose data is stored without encryption: with a password set, an archive that has any was not
    // written by the program, which encrypts every item and the list of names too.
    QStringList Plain;
};

// The one place the program writes and tests 7z archives. Files are stored under their bare names; an
// archive is written beside its path and put in place only once complete, private from its first byte.
class TArchiveWriter {
public:
    // Without a level, 7-Zip's own default.
    explicit TArchiveWriter(std::optional<quint32> level = std::nullopt) : FLevel(level) {}

    // Not empty: archives written are 7z AES-256 with their file names encrypted, and archives read are
    // opened with it. 7-Zip gets it on its standard input only, never in its arguments or environment.
    void SetPassword(const QString& password) { FPassword = password; }

    // Writes `archive` from `files` (a file that does not exist is left out). 7-Zip stops once `cancel`
    // reads true; given a `hurry` flag, it runs at the lowest priority until the flag reads true.
    TArchiveResult Write(const QStringList& files, const QString& archive,
                         const std::atomic<bool>* cancel = nullptr,
                         const std::atomic<bool>* hurry = nullptr) const;
    // Reads every item back against its checksum; 7-Zip stops once `cancel` reads true and, given a
    // `hurry` flag, runs at the lowest priority until the flag reads true.
    TArchiveResult Test(const QString& archive, const std::atomic<bool>* cancel = nullptr,
                        const std::atomic<bool>* hurry = nullptr) const;
    // Extracts the named items into `folder`, private from their first byte; an item the archive lacks
    // fails. 7-Zip stops once `cancel` reads true.
    TArchiveResult Extract(const QString& archive, const QStringList& items, const QString& folder,
                           const std::atomic<bool>* cancel = nullptr) const;
    // The archive's items into `items`.
    TArchiveResult List(const QString& archive, TArchiveItems& items) const;

private:
    std::optional<quint32> FLevel;
    QString FPassword;
};
