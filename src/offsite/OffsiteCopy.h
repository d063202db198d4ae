#pragma once

#include "ArchiveRetention.h"
#include "Settings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The [EXTERNE] section: where the archives are copied, off this machine.
struct TOffsiteSettings {
    QString DESTINATION;   // an rclone destination "remote:path"; "<DOSSIER>" as in BACKUP_DIR
    QString RCLONE_CONFIG; // rclone's configuration file; empty: rclone's own
    qint32 GARDER = 3;     // archives kept at the destination per folder
    // By age instead of GARDER: its own keys, else the dossier's when [EXTERNE] gives no GARDER either.
    TRetention Retention;
    // Restore points kept at the destination, in days; the dossier's unless given.
    qint32 GARDER_POINTS_JOURS = 7;

    // Without a destination nothing is copied.
    bool Enabled() const { return !DESTINATION.isEmpty(); }
};

// The keys of [EXTERNE]; GARDER stands at BACKUP_MAX unless given.
inline const TSettingKeys<TOffsiteSettings> OffsiteSettingKeys = {
    {.Name = "DESTINATION", .Text = &TOffsiteSettings::DESTINATION},
    {.Name = "RCLONE_CONFIG", .Text = &TOffsiteSettings::RCLONE_CONFIG},
    {.Name = "GARDER", .Integer = &TOffsiteSettings::GARDER, .Lo = 1, .Bounds = TOutOfBounds::Clamp},
    {.Name = "GARDER_JOURS",
     .Integer = [](TOffsiteSettings& s) -> qint32& { return s.Retention.JOURS; },
     .Lo = 0,
     .Bounds = TOutOfBounds::Clamp},
    {.Name = "GARDER_SEMAINES",
     .Integer = [](TOffsiteSettings& s) -> qint32& { return s.Retention.SEMAINES; },
     .Lo = 0,
     .Bounds = TOutOfBounds::Clamp},
    {.Name = "GARDER_MOIS",
     .Integer = [](TOffsiteSettings& s) -> qint32& { return s.Retention.MOIS; },
     .Lo = 0,
     .Bounds = TOutOfBounds::Clamp},
    {.Name = "GARDER_POINTS_JOURS",
     .Integer = &TOffsiteSettings::GARDER_POINTS_JOURS,
     .Lo = 1,
     .Bounds = TOutOfBounds::Clamp},
};

// The destination of one dossier: the first "<DOSSIER>", in any letter case, replaced by `folderName`.
QString OffsiteDestination(const QString& destination, const QString& folderName);

struct TOffsiteResult {
    bool Ok = false;
    // Why not, in one line: rclone's own words, or what is wrong with the settings.
    QString Reason;
    QStringList Copied; // the archives that were sent this time
    // Whether the destination was listed after the copy, and the files there named like archives that
    // nobody known put there (TRemoteOwner::Unknown): never counted nor deleted, and told.
    bool Listed = false;
    QStringList Unknown;
};

// Tells progress in what rclone writes: its statistics line comes back every minute even while a transfer is
// stuck, so only one whose figures moved counts; any other line does.
class TRcloneProgress {
public:
    // `output` as it arrives, lines possibly cut anywhere.
    bool Feed(std::string_view output);

private:
    std::string FPartial;
    QString FLastFigures;
};

// Whose an archive at the destination is, for one dossier.
enum class TRemoteOwner {
    Dossier, // the dossier's: counted, kept or pruned
    Other,   // another dossier's, or one this dossier cannot tell from another's: left alone
    Unknown, // known to no dossier, by its name and size: someone else put it there, or changed it
};

// The archives of one dossier: those of its backup folder, and how to tell its own at the destination, which
// other dossiers may share.
struct TOffsiteArchives {
    QString BackupDir;
    QStringList Local; // the dossier's archives of BackupDir, by name, oldest first
    // Whose an archive at the destination is, by its name and size.
    std::function<TRemoteOwner(const QString& name, qint64 size)> Owner;
    // When an archive of that name was made; the rules by age need it, and the order of a listing.
    std::function<QDateTime(const QString& name)> Dated;
    // The names of the kind at the destination, as rclone's --include takes them.
    QString Pattern;
    // What the destination keeps of the dossier's archives, oldest first; without it, GARDER or the rules by
    // age.
    std::function<std::vector<unsigned>(const QStringList& oldestFirst)> Keep;
};

// One archive at the destination and what its pruning does with it.
struct TRemoteArchive {
    QString Name;
    qint64 Size = 0;
    TRemoteOwner Owner = TRemoteOwner::Unknown;
    unsigned Kept = KeptNot;
    bool Counted() const { return Owner == TRemoteOwner::Dossier; }
};

// Sends the dossier's newest archives that the destination lacks, checks every one against the local file
// (size, and hash where the remote has one), then deletes the dossier's oldest archives there beyond GARDER;
// what is not the dossier's is left there, and what nobody known put there is named in a WARNING. rclone runs
// with an argument vector, gets no secret and never asks for one; it is stopped after 15 minutes without a
// word, and what it says goes to the log line by line.
class TOffsiteCopy {
public:
    using TLineSink = std::function<void(const QString&)>;

    // `destination` with "<DOSSIER>" already replaced.
    TOffsiteCopy(QString destination, QString rcloneConfig, qint32 garder);

    // By age instead of the count; `now` dates the periods.
    void SetRetention(const TRetention& rules, const QDateTime& now) {
        FRetention = rules;
        FNow = now;
    }
    // rclone is stopped once `cancel` reads true.
    void SetCancel(const std::atomic<bool>* cancel) { FCancel = cancel; }

    TOffsiteResult Run(const TOffsiteArchives& archives, const TLineSink& log) const;
    // The archives named as the cycle names them at the destination, oldest first, with what the pruning
    // keeps of the dossier's. False, with rclone's reason, when it cannot list them.
    bool ListDestination(const TOffsiteArchives& archives, std::vector<TRemoteArchive>& listed,
                         QString& reason, const TLineSink& log) const;
    // Fetches the archive `name` of the destination into the file `to`, which must not exist.
    bool Fetch(const QString& name, const QString& to, QString& reason, const TLineSink& log) const;
    // Whether the destination and the configuration can be used; the reason otherwise.
    QString Unusable() const;

private:
    // Which of `oldestFirst` the destination keeps.
    std::vector<unsigned> Kept(const QStringList& oldestFirst, const TOffsiteArchives& archives) const;
    struct TCall;
    TCall Call(const QStringList& args, const TLineSink& log) const;
    QString Child(const QString& name) const;

    QString FDestination;
    QString FConfig;
    qint32 FGarder;
    TRetention FRetention;
    QDateTime FNow;
    const std::atomic<bool>* FCancel = nullptr;
};
