#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where a database stands with page copies: locked while one is taken (its writes going to the delta file
// beside it), then merging that file back.
enum class TBackupState { Normal, Locked, Merging };

// What the header page of a database says about how it runs.
struct TDataBaseHeader {
    int PageSize = 0;
    int PageBuffers = 0;
    // The server's default: a header that never had its interval set does not print one.
    int SweepInterval = 20000;
    bool ForcedWrites = false;
    bool ReadOnly = false;
    // Shut down (full, single or multi-user maintenance): an earlier night may have left it so.
    bool ShutDown = false;
    TBackupState BackupState = TBackupState::Normal;
    // Renewed each time a page copy locks the database; a level 0 copy's own header keeps the one it was
    // taken under, which the level 1 copies taken against it name.
    QString BackupGuid{};
    bool operator==(const TDataBaseHeader&) const = default;
};

// Reads the lines of the header page statistics (gstat -h) as the services manager prints them.
class THeaderReader {
public:
    void Add(const QString& line);
    // A header was seen: a file that is no database prints none.
    bool Complete() const { return FHeader.PageSize > 0; }
    const TDataBaseHeader& Header() const { return FHeader; }

private:
    TDataBaseHeader FHeader;
};

// What the first bytes of a page copy of level 1 or more say: its level, its own GUID and the GUID of the
// copy of the level below that it was taken against (for a level 1, the level 0's BackupGuid). GUIDs are
// written as the server prints them, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct TPageCopyLink {
    int Level = 0;
    QString Guid;
    QString BaseGuid;
};
// How many bytes ReadPageCopyLink needs.
constexpr int PageCopyLinkBytes = 40;
// None when `head` does not begin such a copy (a level 0 copy is a database file and has none).
std::optional<TPageCopyLink> ReadPageCopyLink(const QByteArray& head);

// One line naming what differs between two headers, each as before -> after; says so when nothing does.
QString HeaderChangeLine(const TDataBaseHeader& before, const TDataBaseHeader& after);
