/*
 * Sends a dossier's archives to an rclone destination, checks them there, then deletes those that
 * retention no longer keeps. Run drives the sequence of copy, check, listing and deletion, and a
 * failed step ends it, so old archives go only after the new ones have been verified. Call starts
 * rclone for every step and turns its output into a result and log lines, while TRcloneProgress
 * judges from that output whether a transfer still advances. Kept applies one retention rule to
 * both the local and the remote archives. ListDestination and Fetch can also be called on their
 * own.
 */
#include "OffsiteCopy.h"

#include "ChildProcess.h"
#include "DossierFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <chrono>

namespace {

// Like 7-Zip: a transfer that shows nothing for this long is stuck.
constexpr auto SilenceBound = std::chrono::minutes(15);

// rclone dates its own lines; the log dates them again.
QString Words(const QString& line) {
    // With the stamp gone the line begins with its level, which the prefix tests in Call rely on.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} "));
    return QString(line).remove(stamp).trimmed();
}

} // namespace

QString OffsiteDestination(const QString& destination, const QString& folderName) {
    QString d = destination;
    const qsizetype at = d.indexOf(QLatin1String("<DOSSIER>"), 0, Qt::CaseInsensitive);
    // Only the first marker is replaced, whatever its letter case; 9 is its length.
    // "remote:x/<dossier>" with the folder "A12" gives "remote:x/A12", and a destination without
    // the marker is returned as it is.
    if (at >= 0)
        d.replace(at, 9, folderName);
    return d;
}

// Returns whether the output shows an advance. Any non-empty line counts as one, except a
// statistics line that repeats the previous amounts: rclone goes on printing those while a
// transfer stands still.
bool TRcloneProgress::Feed(std::string_view output) {
    // Captures the amounts before the first comma, such as "1.5 MiB / 10 MiB"; the percentage,
    // speed and remaining time after it are left out, since they may change without any data
    // moving.
    static const QRegularExpression stats(QStringLiteral("INFO\\s*:\\s+([^,]+ / [^,]+),"));
    FPartial.append(output);
    bool moved = false;
    // A piece may end in the middle of a line: the rest waits in FPartial for the next call. The
    // erase sits in the loop header so that each "continue" also drops the line just handled.
    for (size_t end; (end = FPartial.find('\n')) != std::string::npos; FPartial.erase(0, end + 1)) {
        const QString line = QString::fromUtf8(FPartial.data(), qsizetype(end)).trimmed();
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch m = stats.match(line);
        if (!m.hasMatch()) {
            moved = true;
            continue;
        }
        if (m.captured(1) != FLastFigures)
            moved = true;
        FLastFigures = m.captured(1);
    }
    return moved;
}

struct TOffsiteCopy::TCall {
    bool Ok = false;
    QString Out;    // standard output: a listing
    QString Reason; // rclone's last error, or how it ended
};

// At least one archive is kept: a count of 0 or below becomes 1.
TOffsiteCopy::TOffsiteCopy(QString destination, QString rcloneConfig, qint32 garder)
    : FDestination(std::move(destination)), FConfig(std::move(rcloneConfig)), FGarder(std::max(1, garder)) {}

// "remote:" gives "remote:name" and "remote:dir" gives "remote:dir/name". A slash right after the
// colon is not added because on some remotes, SFTP for one, it would mean the root instead of the
// home folder.
QString TOffsiteCopy::Child(const QString& name) const {
    return FDestination.endsWith(QLatin1Char(':')) || FDestination.endsWith(QLatin1Char('/'))
               ? FDestination + name
               : FDestination + QLatin1Char('/') + name;
}

TOffsiteCopy::TCall TOffsiteCopy::Call(const QStringList& args, const TLineSink& log) const {
    std::vector<std::string> argv{"rclone"};
    if (!FConfig.isEmpty()) {
        argv.push_back("--config");
        argv.push_back(QFile::encodeName(FConfig).toStdString());
    }
    // An encrypted configuration must not leave it waiting for a password nobody will type.
    argv.push_back("--ask-password=false");
    for (const QString& a : args)
        argv.push_back(a.toUtf8().toStdString());
    quillon::platform::ChildOptions options;
    options.silenceBound = SilenceBound;
    TRcloneProgress progress;
    // The lambda refers to the local `progress`, which outlives it because RunChild returns only
    // with the child's result.
    options.progress = [&progress](std::string_view output) { return progress.Feed(output); };
    options.cancel = FCancel;
    const quillon::platform::ChildResult child = quillon::platform::RunChild(argv, options);

    TCall r;
    r.Out = QString::fromUtf8(child.out);
    QString lastError;
    for (const QString& line : QString::fromUtf8(child.err).split(QLatin1Char('\n'))) {
        const QString w = Words(line);
        if (w.isEmpty())
            continue;
        log(QStringLiteral("rclone : ") + w);
        // Later errors replace earlier ones, so the reason given is the last one rclone printed.
        if (w.startsWith(QLatin1String("ERROR")) || w.startsWith(QLatin1String("CRITICAL")) ||
            w.startsWith(QLatin1String("Failed")) || w.startsWith(QLatin1String("Fatal")))
            lastError = w;
    }
    r.Ok = child.Succeeded();
    if (r.Ok)
        return r;
    // The printed error serves only when rclone ended by itself; after any other ending, such as a
    // stop for silence, how it ended says more than its last words.
    if (child.outcome == quillon::platform::ChildOutcome::NotFound)
        r.Reason = QStringLiteral("rclone introuvable (paquet Debian rclone)");
    else if (child.outcome == quillon::platform::ChildOutcome::Exited && !lastError.isEmpty())
        r.Reason = lastError;
    else
        r.Reason = QString::fromUtf8(quillon::platform::DescribeChild("rclone", child, options));
    return r;
}

// Gives one entry per name, in the order of the names: both callers match the answer by position.
// A Keep callback decides alone, without the dates, the count or the retention settings.
std::vector<unsigned> TOffsiteCopy::Kept(const QStringList& oldestFirst,
                                         const TOffsiteArchives& archives) const {
    if (archives.Keep)
        return archives.Keep(oldestFirst);
    std::vector<QDateTime> dates;
    // Without a Dated callback each archive gets an invalid date, which keeps the list as long as
    // the names.
    for (const QString& name : oldestFirst)
        dates.push_back(archives.Dated ? archives.Dated(name) : QDateTime());
    return RetainArchives(FNow, dates, FGarder, FRetention);
}

// Returns the reason why the settings cannot work, or an empty string. It is asked before rclone
// is started.
QString TOffsiteCopy::Unusable() const {
    // Anything else would be read as a local path, or as one of rclone's options.
    if (!FDestination.contains(QLatin1Char(':')) || FDestination.startsWith(QLatin1Char('-')))
        return QStringLiteral("[EXTERNE] DESTINATION=%1 n'est pas une destination rclone (distant:chemin)")
            .arg(FDestination);
    // An empty setting is accepted: Call then leaves out --config and rclone looks for its own
    // configuration.
    if (!FConfig.isEmpty() && !QFileInfo(FConfig).isFile())
        return QStringLiteral("[EXTERNE] RCLONE_CONFIG : le fichier %1 n'existe pas").arg(FConfig);
    return {};
}

bool TOffsiteCopy::ListDestination(const TOffsiteArchives& archives, std::vector<TRemoteArchive>& listed,
                                   QString& reason, const TLineSink& log) const {
    listed.clear();
    if (reason = Unusable(); !reason.isEmpty())
        return false;
    // Modification times and MIME types are not requested, since the order below rests on the
    // names alone and some remotes need an extra request per file for them.
    const TCall there =
        Call({QStringLiteral("lsjson"), QStringLiteral("--files-only"), QStringLiteral("--no-mimetype"),
              QStringLiteral("--no-modtime"), QStringLiteral("--include"),
              archives.Pattern.isEmpty() ? TArchiveName::Pattern(TArchiveKind::Night) : archives.Pattern,
              FDestination},
             log);
    if (!there.Ok) {
        reason = there.Reason;
        return false;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(there.Out.toUtf8(), &error);
    // An empty folder is a valid empty array and passes; broken or different output is an error,
    // so it cannot be mistaken for a destination without archives.
    if (!json.isArray()) {
        reason = QStringLiteral("réponse de rclone lsjson illisible : ") + error.errorString();
        return false;
    }
    for (const QJsonValue& v : json.array()) {
        const QString name = v[QLatin1String("Name")].toString();
        // A missing size becomes -1, which tells it apart from an empty file's 0.
        if (!name.isEmpty() && !name.contains(QLatin1Char('/')))
            listed.push_back({name, qint64(v[QLatin1String("Size")].toDouble(-1))});
    }
    // Named after their date: in the order of their dates, oldest first, then of their names.
    const auto dated = [&archives](const QString& name) {
        return archives.Dated ? archives.Dated(name) : QDateTime();
    };
    std::stable_sort(listed.begin(), listed.end(), [&](const TRemoteArchive& a, const TRemoteArchive& b) {
        const QDateTime da = dated(a.Name), db = dated(b.Name);
        // Equal dates, among them the invalid ones given when there is no Dated callback, fall
        // back to the names.
        return da != db ? da < db : a.Name < b.Name;
    });
    QStringList counted;
    // The owner is settled before retention is computed, so that an archive which does not count
    // takes no place among those to keep.
    for (TRemoteArchive& a : listed) {
        if (archives.Owner)
            a.Owner = archives.Owner(a.Name, a.Size);
        if (a.Counted())
            counted << a.Name;
    }
    const std::vector<unsigned> kept = Kept(counted, archives);
    // `kept` covers the counted archives only, so `k` moves on for those alone: with A, a foreign
    // B and C, kept[0] goes to A and kept[1] to C.
    for (size_t i = 0, k = 0; i < listed.size(); ++i)
        if (listed[i].Counted())
            listed[i].Kept = kept[k++];
    return true;
}

bool TOffsiteCopy::Fetch(const QString& name, const QString& to, QString& reason,
                         const TLineSink& log) const {
    if (reason = Unusable(); !reason.isEmpty())
        return false;
    // copyto takes `to` as the full name of the file to write, where copy would take it as a
    // folder. The verbose statistics each minute are what TRcloneProgress reads to see the
    // transfer advance.
    const TCall fetched = Call({QStringLiteral("copyto"), QStringLiteral("-v"), QStringLiteral("--retries"),
                                QStringLiteral("1"), QStringLiteral("--contimeout"), QStringLiteral("1m"),
                                QStringLiteral("--timeout"), QStringLiteral("15m"), QStringLiteral("--stats"),
                                QStringLiteral("1m"), QStringLiteral("--stats-one-line"), Child(name), to},
                               log);
    reason = fetched.Reason;
    return fetched.Ok;
}

TOffsiteResult TOffsiteCopy::Run(const TOffsiteArchives& archives, const TLineSink& log) const {
    const QString& backupDir = archives.BackupDir;
    TOffsiteResult r;
    // Returns the result as filled so far: archives already copied stay in Copied even when a
    // later step fails.
    auto fail = [&](const QString& why) {
        r.Reason = why;
        log(QStringLiteral("Copie externe en échec : ") + why);
        return r;
    };
    if (const QString unusable = Unusable(); !unusable.isEmpty())
        return fail(unusable + QStringLiteral(", aucune copie"));

    // Only what the destination keeps: an older archive would be sent again each night, then deleted.
    QStringList local = archives.Local;
    // Kept takes its names oldest first; retention by age without a Keep callback gets them in
    // name order here, otherwise the caller's order stands.
    if (FRetention.ByAge() && !archives.Keep)
        std::sort(local.begin(), local.end());
    QStringList sent;
    const std::vector<unsigned> keptThere = Kept(local, archives);
    for (qsizetype i = 0; i < local.size(); ++i)
        if (keptThere[size_t(i)] != KeptNot)
            sent << local[i];
    // Nothing to send, nothing the destination lacks: it may not even exist yet.
    if (sent.isEmpty()) {
        log(QStringLiteral("Copie externe : aucune archive du dossier dans ") + backupDir);
        r.Ok = true;
        return r;
    }
    {
        // The file is deleted at the end of this block, which therefore encloses both the copy and
        // the check that read it.
        QTemporaryFile list; // private to its owner
        // The flush matters: rclone is another process and would not see text still in this one's
        // buffer.
        if (!list.open() || list.write((sent.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 ||
            !list.flush())
            return fail(QStringLiteral("liste des archives impossible à écrire : ") + list.errorString());
        // Shared by copy and check, so exactly the archives sent are verified. The raw form takes
        // each line as a name, without treating a leading "#" or ";" as a comment.
        const QStringList files{
            QStringLiteral("--files-from-raw"), list.fileName(),      QStringLiteral("-v"),
            QStringLiteral("--stats"),          QStringLiteral("1m"), QStringLiteral("--stats-one-line"),
            QDir(backupDir).absolutePath(),     FDestination};
        // By hash where the remote has one, so that a damaged copy is sent again. rclone gives up a transfer
        // idle for 15 minutes itself, and tries the whole copy once only: the next night catches up.
        const TCall copy =
            Call(QStringList{QStringLiteral("copy"), QStringLiteral("--checksum"),
                             QStringLiteral("--retries"), QStringLiteral("1"), QStringLiteral("--contimeout"),
                             QStringLiteral("1m"), QStringLiteral("--timeout"), QStringLiteral("15m")} +
                     files,
                 [&](const QString& line) {
                     // "INFO  : a.7z: Copied (new)" yields "a.7z". An archive already there
                     // unchanged produces no such line and so does not appear in Copied.
                     static const QRegularExpression copied(QStringLiteral("INFO\\s*:\\s*(.+): Copied \\("));
                     if (const auto m = copied.match(line); m.hasMatch())
                         r.Copied << m.captured(1);
                     log(line);
                 });
        if (!copy.Ok)
            return fail(copy.Reason);
        // One way: the local archives must exist and match at the destination, while extra files
        // over there are no error.
        const TCall check =
            Call(QStringList{QStringLiteral("check"), QStringLiteral("--one-way")} + files, log);
        if (!check.Ok)
            return fail(QStringLiteral("vérification des copies : ") + check.Reason);
    }

    std::vector<TRemoteArchive> there;
    if (QString why; !ListDestination(archives, there, why, log))
        return fail(why);
    // Set only once the listing has succeeded, so a caller can tell an empty Unknown list from a
    // destination that was not read.
    r.Listed = true;
    for (const TRemoteArchive& a : there) {
        if (a.Owner == TRemoteOwner::Other)
            log(QStringLiteral("Copie externe : archive laissée, elle n'est pas du dossier : ") + a.Name);
        if (a.Owner == TRemoteOwner::Unknown)
            r.Unknown << a.Name;
        // Deletion needs both conditions: the archive counts for this dossier and retention gave
        // it no reason to stay.
        if (!a.Counted() || a.Kept != KeptNot)
            continue;
        // One named file at a time. The first refusal ends the run; the deletions already made
        // remain, and a later run lists the destination anew.
        const TCall deleted = Call({QStringLiteral("deletefile"), QStringLiteral("-v"), Child(a.Name)}, log);
        if (!deleted.Ok)
            return fail(QStringLiteral("suppression de %1 : %2").arg(a.Name, deleted.Reason));
    }
    r.Ok = true;
    return r;
}
