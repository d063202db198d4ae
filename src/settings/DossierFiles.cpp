/*
 * Derives the names and paths of the files that work on a database produces, and reads such names
 * back into their kind and time. TWorkFiles needs two inputs: some of its files take the
 * database's own path with another extension, the others sit in the work folder. Archive names
 * pass through TArchiveName in both directions, Text() writing the format that Parse() reads, and
 * the free functions at the end wrap those two. No file is opened or created here.
 */
#include "DossierFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>

namespace {

struct TKindName {
    TWorkKind Kind;
    const char* Name;
};
// These words are written and read back, so changing one makes WorkKindNamed() return none for
// text that holds the old word. A kind without a row here gets an empty name.
constexpr std::array<TKindName, 4> KindNames = {{
    {TWorkKind::Night, "nuit"},
    {TWorkKind::Restore, "restauration"},
    {TWorkKind::Drill, "exercice"},
    {TWorkKind::Point, "point"},
}};

// Fixed width, 18 characters such as 20240305_213000125, so names with the same prefix sort by
// time. The digit groups in the pattern of Parse() must keep the same shape.
const QString TimeFormat = QStringLiteral("yyyyMMdd_HHmmsszzz");

// Beside `database`, its name marked and dated: "VELMORA" + mark + yyyyMMdd_HHmmss + ".GDB".
QString MarkedName(const QString& database, const QString& mark, const QDateTime& when) {
    const QFileInfo fi(database);
    // Only the last extension moves behind the date: "A.B.GDB" becomes "A.B" + mark + date +
    // ".GDB". A name without an extension gets no dot.
    const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + mark +
           when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + suffix;
}

QString Mark(TKeptDataBase kind) {
    switch (kind) {
    case TKeptDataBase::BeforeRestore:
        return QStringLiteral("_AVANT_RESTAURATION_");
    case TKeptDataBase::Restored:
        return QStringLiteral("_RESTAUREE_");
    case TKeptDataBase::OldAside:
        return QStringLiteral("_ANCIENNE_");
    }
    return {};
}

QString Prefix(TArchiveKind kind) {
    switch (kind) {
    case TArchiveKind::Night:
        return QStringLiteral("SAV_");
    case TArchiveKind::PointFull:
        return QStringLiteral("PT0_");
    case TArchiveKind::PointChange:
        return QStringLiteral("PT1_");
    }
    return {};
}

} // namespace

// A dot counts only after the last slash. In "/data.d/BASE" the last dot is at 5 and the last
// slash at 7, so nothing is cut and `ext` is appended.
QString ChangeFileExt(const QString& path, const QString& ext) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? path.left(dot) : path) + ext;
}

QString BackupControlName() {
    return QStringLiteral("SAV_CONTROLE.txt");
}

QString WorkKindName(TWorkKind kind) {
    for (const TKindName& k : KindNames)
        if (k.Kind == kind)
            return QString::fromLatin1(k.Name);
    return {};
}

std::optional<TWorkKind> WorkKindNamed(const QString& name) {
    for (const TKindName& k : KindNames)
        if (name == QLatin1String(k.Name))
            return k.Kind;
    return std::nullopt;
}

const QString TWorkFiles::BackupName = QStringLiteral("SAV.GBK");
const QString TWorkFiles::KeptDataBaseName = QStringLiteral("VELMORA.OLD");

// cleanPath() drops a trailing separator before one is added, so "/w" and "/w/" both give "/w/".
// The methods below join names to WorkFolder directly and depend on that separator.
TWorkFiles::TWorkFiles(const QString& database, const QString& workFolder)
    : DataBase(database), WorkFolder(workFolder.isEmpty() ? WorkFolderOf(database)
                                                          : QDir::cleanPath(workFolder) + QLatin1Char('/')) {}

QString TWorkFiles::WorkFolderOf(const QString& database) {
    return QFileInfo(database).absolutePath() + QStringLiteral("/backup/");
}

QString TWorkFiles::TmpFile() const {
    return ChangeFileExt(DataBase, QStringLiteral(".TMP"));
}

QString TWorkFiles::OldFile() const {
    return ChangeFileExt(DataBase, QStringLiteral(".OLD"));
}

QString TWorkFiles::NewFile() const {
    return ChangeFileExt(DataBase, QStringLiteral(".NEW"));
}

QString TWorkFiles::BackupFile() const {
    return WorkFolder + BackupName;
}

QString TWorkFiles::ControlFile() const {
    return WorkFolder + BackupControlName();
}

QString TWorkFiles::KeptDataBase() const {
    return WorkFolder + KeptDataBaseName;
}

// Only the file name is kept, so two properties files of the same name in different folders share
// one copy path.
QString TWorkFiles::PropertiesCopy(const QString& propertiesFile) const {
    return WorkFolder + QFileInfo(propertiesFile).fileName();
}

QString TWorkFiles::PageCopyFile() const {
    return ChangeFileExt(DataBase, QStringLiteral(".NBK"));
}

QString TWorkFiles::PointFile(int level) const {
    return WorkFolder + PointFileName(level);
}

QString TWorkFiles::PointFileName(int level) {
    return QStringLiteral("PT%1.NBK").arg(level);
}

QString KeptDataBaseName(const QString& database, TKeptDataBase kind, const QDateTime& when) {
    return MarkedName(database, Mark(kind), when);
}

// Undoes MarkedName() and must follow its layout. For VELMORA.GDB and "_ANCIENNE_", a 36-character
// name has its date from 7 + 10 = 17, and 36 - 17 - 4 leaves the 15 characters of yyyyMMdd_HHmmss.
// The comparison is case-sensitive, and the date is checked for its digits only.
bool IsKeptDataBaseName(const QString& database, TKeptDataBase kind, const QString& fileName) {
    const QFileInfo d(database);
    const QString ext = d.suffix().isEmpty() ? QString() : QLatin1Char('.') + d.suffix();
    const QString base = d.completeBaseName();
    static const QRegularExpression dated(QStringLiteral("^\\d{8}_\\d{6}$"));
    const QString mark = Mark(kind);
    if (!fileName.startsWith(base + mark) || !fileName.endsWith(ext))
        return false;
    const qsizetype from = base.size() + mark.size();
    return dated.match(fileName.mid(from, fileName.size() - from - ext.size())).hasMatch();
}

QString TArchiveName::Text() const {
    QString name = Prefix(Kind) + Time.toString(TimeFormat);
    // A change point carries two times, its own and then its base's:
    // PT1_20240305_120000000_20240305_000000000.7z.
    if (Kind == TArchiveKind::PointChange)
        name += QLatin1Char('_') + Base.toString(TimeFormat);
    return name + QStringLiteral(".7z");
}

std::optional<TArchiveName> TArchiveName::Parse(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^(SAV|PT0|PT1)_(\\d{8}_\\d{9})(?:_(\\d{8}_\\d{9}))?\\.7z$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    TArchiveName a;
    // The pattern ignores case, so the prefix is raised to capitals before it is compared.
    const QString prefix = m.captured(1).toUpper();
    a.Kind = prefix == QLatin1String("SAV")   ? TArchiveKind::Night
             : prefix == QLatin1String("PT0") ? TArchiveKind::PointFull
                                              : TArchiveKind::PointChange;
    // Only a change point names a base.
    if ((a.Kind == TArchiveKind::PointChange) != m.hasCaptured(3))
        return std::nullopt;
    a.Time = QDateTime::fromString(m.captured(2), TimeFormat);
    if (a.Kind == TArchiveKind::PointChange)
        a.Base = QDateTime::fromString(m.captured(3), TimeFormat);
    // The pattern checks digits only; a month 13 passes it, but fromString() then gives an invalid
    // time and the name is refused here.
    if (!a.Time.isValid() || (a.Kind == TArchiveKind::PointChange && !a.Base.isValid()))
        return std::nullopt;
    return a;
}

// Looser than Parse(): "SAV_x.7z" matches this wildcard too, so a listing made with it still needs
// each name parsed.
QString TArchiveName::Pattern(TArchiveKind kind) {
    return Prefix(kind) + QStringLiteral("*.7z");
}

QString TArchiveName::PointsPattern() {
    return QStringLiteral("PT[01]_*.7z");
}

QString ArchiveName(const QDateTime& start) {
    return TArchiveName{TArchiveKind::Night, start, {}}.Text();
}

bool IsArchiveName(const QString& name) {
    return ArchiveNameTime(name).isValid();
}

bool IsPointName(const QString& name) {
    const std::optional<TArchiveName> a = TArchiveName::Parse(name);
    return a && a->Kind != TArchiveKind::Night;
}

// A restore point's name parses but still gives an invalid time here, which is how IsArchiveName()
// tells the night's archives from the others.
QDateTime ArchiveNameTime(const QString& name) {
    const std::optional<TArchiveName> a = TArchiveName::Parse(name);
    return a && a->Kind == TArchiveKind::Night ? a->Time : QDateTime();
}
