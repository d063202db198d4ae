/*
 * Turns the settings text into one checked TSettings. The general settings are completed first,
 * account and built-in password included, because each dossier starts as a copy of them and then
 * lays its own section's keys over that copy. Retention fallbacks, relative archive folders and
 * shared archive places come after the dossiers, since they need each dossier's final values. A
 * TSettingsReader is passed through all the steps and gathers the warnings, which are taken from
 * it at the very end. A bad DEBUT or FIN, or a mail account that would travel in clear, raises and
 * stops the load; an unreadable history value costs only a warning.
 */
#include "LoadSettings.h"

#include "ArchiveCatalog.h"
#include "CycleJournal.h"
#include "DataBasePath.h"
#include "Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <numeric>

namespace {

const QString& General = SettingsKeys::GENERAL;

// DEBUT and FIN: the time conversion's own text, told where it comes from.
double Time(const TSettingsReader& reader, const QString& key, const QString& text,
            const TFormatSettings& fs) {
    try {
        return StrToTime(text, fs);
    } catch (const EConvertError& e) {
        // An absent or empty file shows up here as a FIN that cannot be converted, because DEBUT
        // has a default and FIN has none. Those two causes are told first, so the administrator is
        // not sent looking for a badly written time.
        const QString file = QStringLiteral("Fichier de paramètres ") + reader.Path();
        if (!QFileInfo::exists(reader.Path()))
            throw EConvertError(file + QStringLiteral(" : fichier absent ([GENERAL] FIN est requis)"));
        if (reader.Ini().IsEmpty())
            throw EConvertError(file + QStringLiteral(" : fichier vide ([GENERAL] FIN est requis)"));
        throw EConvertError(reader.Where(General) + key + QStringLiteral(" : ") + e.Message());
    }
}

// The account a dossier's cycle runs as: its own (its database's owner) with its own password only, never
// the general one or the built-in one; else the general account, with this section's password when it
// gives one.
void ReadAccount(TSettingsReader& reader, const QString& section, TIBConnection& c) {
    const QString user = reader.Text(section, QStringLiteral("IB_USER"));
    const QString password = reader.Secret(section, QStringLiteral("IB_PASSWORD"));
    if (!user.isEmpty())
        c.User = user;
    // User and password change together. A section with IB_USER alone gets an empty password, so
    // the inherited one is never tried with another user; a section with IB_PASSWORD alone keeps
    // the inherited user; a section with neither keeps the inherited pair and its
    // PasswordIsDefault flag.
    if (!user.isEmpty() || !password.isEmpty()) {
        c.Password = password;
        c.PasswordIsDefault = false;
    }
}

// Reads the mail section, then refuses or reports a setup in which the account could be sent
// unencrypted. ENVOI and TLS are compared without regard to case; an unknown word is not assigned,
// so the field keeps the value it had and the warning names the one in use.
void ReadMail(TSettingsReader& reader, TMailSettings& mail) {
    const QString& m = SettingsKeys::MAIL;
    reader.Read(MailSettingKeys, m, false, mail);
    // Blank pieces are dropped and the others trimmed: "a ; ; b" gives the two recipients "a" and
    // "b".
    for (const QString& to : reader.Text(m, QStringLiteral("TO")).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!to.trimmed().isEmpty())
            mail.TO << to.trimmed();
    const QString envoi = reader.Text(m, QStringLiteral("ENVOI"));
    if (envoi.compare(QLatin1String("TOUJOURS"), Qt::CaseInsensitive) == 0)
        mail.ENVOI = TEnvoi::Toujours;
    else if (!envoi.isEmpty() && envoi.compare(QLatin1String("ERREUR"), Qt::CaseInsensitive) != 0)
        reader.Warn(m, QStringLiteral("ENVOI"), envoi, QStringLiteral("n'est ni ERREUR ni TOUJOURS"),
                    QStringLiteral("ERREUR"));
    const QString tls = reader.Text(m, QStringLiteral("TLS"));
    if (tls.compare(QLatin1String("NON"), Qt::CaseInsensitive) == 0)
        mail.TLS = false;
    else if (!tls.isEmpty() && tls.compare(QLatin1String("OUI"), Qt::CaseInsensitive) != 0)
        reader.Warn(m, QStringLiteral("TLS"), tls, QStringLiteral("n'est ni OUI ni NON"),
                    QStringLiteral("OUI"));

    // STATUS reads no password: the keys tell whether there is one.
    const bool account = mail.HasAccount() || !reader.Text(m, QStringLiteral("PASSWORD")).isEmpty() ||
                         !reader.Text(m, QStringLiteral("PASSWORD_FICHIER")).isEmpty();
    // Nothing to protect without a server or an account, and nothing exposed when the connection
    // is encrypted from the start or STARTTLS is required. Past this line, encryption depends on
    // what the server offers.
    if (mail.URL.trimmed().isEmpty() || !account || mail.ImplicitTls() || mail.STARTTLS)
        return;
    // Only an explicit TLS=NON lets such a setup load, and it still leaves a warning. Otherwise
    // the load stops here, before any dossier is read.
    if (mail.TLS)
        throw EConvertError(
            reader.Where(m) +
            QStringLiteral("URL=%1 : le compte et son mot de passe partiraient en clair vers un "
                           "serveur qui ne propose pas STARTTLS ; écrire smtps://, ou STARTTLS=1, "
                           "ou TLS=NON pour l'accepter")
                .arg(mail.URL.trimmed()));
    reader.Warn(
        reader.Where(m) +
        QStringLiteral("TLS=NON : le compte et son mot de passe partent en clair vers %1 si le serveur "
                       "ne propose pas STARTTLS")
            .arg(mail.URL.trimmed()));
}

// A dossier's history: a value that cannot be read is left out of its row.
void ReadHistory(TSettingsReader& reader, const QString& name, const TFormatSettings& fs, TDossierRow& row) {
    auto ignored = [&](const QString& key, const QString& why) {
        reader.Warn(reader.Where(name) + key + QStringLiteral(" ignoré : ") + why);
    };
    // On an empty or unreadable text the target is left untouched, so one damaged date never keeps
    // the dossier from loading.
    auto date = [&](const QString& key, std::optional<QDateTime>& into) {
        const QString text = reader.Text(name, key);
        if (text.isEmpty())
            return;
        try {
            into = FixedStrToDateTime(text, fs);
        } catch (const EConvertError& e) {
            ignored(key, e.Message());
        }
    };
    date(QStringLiteral("LASTOK"), row.LASTOK);
    date(QStringLiteral("LAST"), row.LAST);
    date(QStringLiteral("LASTCOPIE"), row.LASTCOPIE);
    date(QStringLiteral("LASTEXERCICE"), row.LASTEXERCICE);
    // An empty result leaves the field as it was, which keeps "not recorded" apart from failure.
    // Otherwise "0" means success and anything else, such as "1", failure.
    if (const QString r = reader.Text(name, QStringLiteral("LASTEXERCICERESULT")); !r.isEmpty())
        row.LASTEXERCICEOK = r == QLatin1String("0");
    date(QStringLiteral("LASTPOINT"), row.LASTPOINT);
    date(QStringLiteral("LASTPOINTCOPIE"), row.LASTPOINTCOPIE);
    if (const QString r = reader.Text(name, QStringLiteral("LASTPOINTRESULT")); !r.isEmpty())
        row.LASTPOINTOK = r == QLatin1String("0");
    const QString time = reader.Text(name, QStringLiteral("TIME"));
    if (!time.isEmpty()) {
        // Two conversions with different defaults tell a bad text from a real -1: "abc" gives -1
        // and then 0, so it is ignored with a warning, while "-1" gives -1 both times and is kept.
        const double seconds = StrToFloatDef(time, -1, fs);
        if (seconds == -1 && StrToFloatDef(time, 0, fs) == 0)
            ignored(QStringLiteral("TIME"), QStringLiteral("'%1' n'est pas un nombre").arg(time));
        else
            row.TIME = seconds;
    }
    // A missing or non-numeric code becomes -1, so that 0 is found only where the section says 0.
    row.LASTRESULT = StrToIntDef(reader.Text(name, QStringLiteral("LASTRESULT")), -1);
    row.LASTARCHIVE = reader.Text(name, QStringLiteral("LASTARCHIVE"));
    row.LASTCOPIEINCONNUS =
        reader.Text(name, QStringLiteral("LASTCOPIEINCONNUS")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& file : row.LASTCOPIEINCONNUS)
        file = file.trimmed();
}

// Appends one entry to s.Dossiers for each section that is neither the program's own, nor a
// repeat, nor too long a name. s.General and s.EarlierJournalIndex must already be filled, as each
// dossier is built from them.
void ReadDossiers(TSettingsReader& reader, const TFormatSettings& fs, TSettings& s) {
    QHash<QString, QString> seen; // folded name -> the spelling that was read
    const QStringList sections = reader.Ini().AllSections();
    std::vector<TDossierSettings> dossiers; // in file order
    dossiers.reserve(sections.size());      // each is large: moved on every growth
    for (const QString& name : sections) {
        const QString folded = name.toCaseFolded();
        if (const auto first = seen.constFind(folded); first != seen.constEnd()) {
            // Its history could not be written back to it: the first section of the name takes the writes.
            s.SkippedSections << QStringLiteral(
                                     "Fichier de paramètres %1 : la section [%2] répète la section "
                                     "[%3]%4 : ignorée")
                                     .arg(reader.Path(), name, *first,
                                          *first == name ? QString() : QStringLiteral(" (à la casse près)"));
            continue;
        }
        // Recorded before the two checks below, so a second section bearing a program section's
        // name or an overlong name is reported as a repeat too.
        seen.insert(folded, name);
        if (SettingsKeys::IsProgramSection(name))
            continue;
        // The name is what finds the section again, so an overlong one is skipped and never cut.
        // TAVOSERVICE and IBFILE are cut to the same limit instead.
        if (name.size() > TDossierTable::TextFieldLength) {
            s.SkippedSections << QStringLiteral(
                                     "Fichier de paramètres %1 : le nom de dossier [%2...] dépasse %3 "
                                     "caractères : section ignorée")
                                     .arg(reader.Path(), name.left(40))
                                     .arg(TDossierTable::TextFieldLength);
            continue;
        }
        TDossierSettings d;
        TDossierRow& row = d.Row;
        row.DOSSIER = name;
        row.TAVOSERVICE =
            reader.Text(name, QStringLiteral("TAVOSERVICE")).left(TDossierTable::TextFieldLength);
        row.IBFILE = reader.Text(name, QStringLiteral("IBFILE")).left(TDossierTable::TextFieldLength);
        ReadHistory(reader, name, fs, row);

        // The copy comes before the section's own keys are read: what the section leaves out keeps
        // the general value, and what it gives replaces it.
        d.Cycle = s.General;
        d.Cycle.Dossier = name;
        // Every part of the program works on the file a link leads to, the link left as it is.
        TResolvedDataBase db = ResolveDataBase(row.IBFILE);
        // A refused path does not drop the dossier: its row and history stay in the list, and the
        // reason travels with its cycle as well as in the warnings.
        if (!db.Refused.isEmpty()) {
            d.Cycle.DataBaseRefused = reader.Where(name) + QStringLiteral("IBFILE=") + row.IBFILE +
                                      QStringLiteral(" : ") + db.Refused +
                                      QStringLiteral(" ; le dossier n'est pas traité");
            reader.Warn(d.Cycle.DataBaseRefused);
        } else {
            d.Cycle.DataBase = std::move(db.Path);
            d.Cycle.DataBaseLink = std::move(db.Link);
        }
        d.Cycle.TavoService = row.TAVOSERVICE;
        // A journal left open in the other state folder is repaired and closed where it was written.
        if (!s.EarlierJournalIndex.isEmpty() && !d.Cycle.DataBase.isEmpty() &&
            !JournalOpenIn(d.Cycle.JournalIndex, d.Cycle.DataBase) &&
            JournalOpenIn(s.EarlierJournalIndex, d.Cycle.DataBase))
            d.Cycle.JournalIndex = s.EarlierJournalIndex;
        // Must stay after the copy of the general settings, which would otherwise overwrite the
        // section's own values.
        reader.Read(CycleSettingKeys, name, true, d.Cycle);
        ReadAccount(reader, name, d.Cycle.Connection);
        dossiers.push_back(std::move(d));
    }
    // Their order is sorted rather than the dossiers themselves, each moved once: they are large.
    std::vector<size_t> order(dossiers.size());
    // The indices are sorted first and the dossiers moved only afterwards, while their names are
    // still in place for the comparison. Sections C, A, B give the order 1, 2, 0; names that
    // compare equal keep their file order.
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&dossiers](size_t a, size_t b) {
        return TDossierTable::Less(dossiers[a].Row.DOSSIER, dossiers[b].Row.DOSSIER);
    });
    s.Dossiers.reserve(order.size());
    for (const size_t i : order)
        s.Dossiers.push_back(std::move(dossiers[i]));
}

// Each dossier's cycle is told whether another dossier keeps its archives in the same place; the
// administrator, once per shared place.
void ShareArchivePlaces(TSettingsReader& reader, TSettings& s) {
    // A dossier without a usable database archives nothing, so it contributes no place to the
    // comparison.
    std::vector<TArchivePlace> places;
    for (const TDossierSettings& d : s.Dossiers)
        if (!d.Cycle.DataBase.isEmpty())
            places.push_back(ArchivePlaceOf(d.Cycle));
    const TArchiveSharing sharing = SharedArchivePlaces(places);
    for (TDossierSettings& d : s.Dossiers) {
        d.Cycle.BackupDirShared = sharing.BackupDirShared.contains(d.Cycle.Dossier);
        d.Cycle.DestinationShared = sharing.DestinationShared.contains(d.Cycle.Dossier);
    }
    for (const QString& w : sharing.Warnings)
        reader.Warn(w);
}

} // namespace

// The match is exact, case included. The pointer leads into Dossiers: it is null for an unknown
// name, and holds only as long as that vector is neither changed nor destroyed.
const TDossierSettings* TSettings::Dossier(const QString& name) const {
    const auto at = std::find_if(Dossiers.begin(), Dossiers.end(),
                                 [&](const TDossierSettings& d) { return d.Row.DOSSIER == name; });
    return at == Dossiers.end() ? nullptr : &*at;
}

// The rows are copies, in the order of Dossiers; changing them leaves the settings as they were.
std::vector<TDossierRow> TSettings::Rows() const {
    std::vector<TDossierRow> rows;
    rows.reserve(Dossiers.size());
    for (const TDossierSettings& d : Dossiers)
        rows.push_back(d.Row);
    return rows;
}

bool TSettings::PointsLate(const TDossierRow& row, const QDateTime& now) const {
    // Only the rules come from the settings; the history is taken from the given row, which may be
    // more recent than the one loaded. A dossier unknown here is never late.
    const TDossierSettings* d = Dossier(row.DOSSIER);
    if (!d)
        return false;
    const TCycleSettings& c = d->Cycle;
    // With a destination, a point taken at 10:00 but not copied does not count: if the last copied
    // one dates from 08:00, lateness is judged from 08:00.
    return PointLate(c.POINTS_MINUTES, c.Offsite.Enabled() ? row.LASTPOINTCOPIE : row.LASTPOINT, Window(),
                     now);
}

TSettings LoadSettings(const QString& path, const TFormatSettings& fs, TSecrets secrets) {
    return LoadSettings(TIniData::Load(path), path, fs, secrets);
}

TSettings LoadSettings(const TIniData& ini, const QString& path, const TFormatSettings& fs,
                       TSecrets secrets) {
    TSettingsReader reader(ini, path, secrets);
    TSettings s;
    s.Path = path;
    const QString debut = reader.Text(General, QStringLiteral("DEBUT"));
    // DEBUT may be left out and then counts as "0", the start of the day. FIN is passed on even
    // when empty, so that its absence raises.
    s.FDEBUT = Time(reader, QStringLiteral("DEBUT"), debut.isEmpty() ? QStringLiteral("0") : debut, fs);
    s.FFIN = Time(reader, QStringLiteral("FIN"), reader.Text(General, QStringLiteral("FIN")), fs);
    s.PlageText = QStringLiteral("Plage des B/R : ") + TimeToStr(s.FDEBUT, fs) + QStringLiteral(" - ") +
                  TimeToStr(s.FFIN, fs);

    TCycleSettings& g = s.General;
    reader.Read(CycleSettingKeys, General, false, g);
    // Set before the [EXTERNE] keys are read, so that it acts as a default: with BACKUP_MAX at 5,
    // GARDER is 5 unless that section gives its own.
    g.Offsite.GARDER = g.BACKUP_MAX;
    reader.Read(OffsiteSettingKeys, SettingsKeys::EXTERNE, false, g.Offsite);
    g.JournalIndex = TJournalIndex::FileFor(path);
    g.ArchiveLedger = TArchiveLedger::FileFor(path);
    const TProgramFolders folders = ProgramFolders(path);
    g.LockFolder = folders.Locks;
    // Same file name, other folder. ReadDossiers turns to this index only for a dossier whose
    // journal is open there and not in the current one.
    if (const QString earlier = folders.Earlier; !earlier.isEmpty())
        s.EarlierJournalIndex = QDir(earlier).filePath(QFileInfo(g.JournalIndex).fileName());
    reader.Read(DrillSettingKeys, SettingsKeys::EXERCICE, false, g.Drill);
    // A dossier of that name, kept from before the section was the drill's, is no longer processed.
    for (const QString& key : {QStringLiteral("IBFILE"), QStringLiteral("TAVOSERVICE")})
        if (!reader.Text(SettingsKeys::EXERCICE, key).isEmpty())
            reader.Warn(
                reader.Where(SettingsKeys::EXERCICE) + key +
                QStringLiteral(" ignoré : cette section règle l'exercice de restauration, ce n'est pas "
                               "un dossier (renommez-la pour qu'il soit traité)"));
    g.Drill.Journal = StateFilePath(path, QStringLiteral(".exercice"));
    // Without a folder of its own, the drill works in the one that holds its journal.
    if (g.Drill.DOSSIER_TRAVAIL.isEmpty())
        g.Drill.DOSSIER_TRAVAIL = QFileInfo(g.Drill.Journal).absolutePath();
    ReadAccount(reader, General, g.Connection);
    // Settings files written before the key existed rely on the built-in password.
    if (g.Connection.Password.isEmpty()) {
        // Filled in before the dossiers are read, so those without an account inherit both the
        // password and the flag. A dossier naming its own IB_USER without a password stays with an
        // empty one.
        g.Connection.Password = QString::fromLatin1(DefaultIBPassword);
        g.Connection.PasswordIsDefault = true;
    }
    reader.Read(ReportSettingKeys, General, false, s.Report);
    ReadMail(reader, s.Report.Mail);

    // The general cycle settings must be complete by now: a key read into them later would not
    // reach the copies made here.
    ReadDossiers(reader, fs, s);
    // The destination keeps what the dossier keeps unless [EXTERNE] says otherwise (GARDER or its own rules).
    const auto given = [&](const char* key) {
        return !reader.Text(SettingsKeys::EXTERNE, QString::fromLatin1(key)).isEmpty();
    };
    // A single one of these four keys is enough to stop the fallback for every dossier. Otherwise
    // each dossier's destination follows that dossier's own retention and not the general one,
    // hence the wait until the sections are read.
    if (!given("GARDER") && !given("GARDER_JOURS") && !given("GARDER_SEMAINES") && !given("GARDER_MOIS")) {
        g.Offsite.Retention = g.Retention;
        for (TDossierSettings& d : s.Dossiers)
            d.Cycle.Offsite.Retention = d.Cycle.Retention;
    }
    // Decided separately from the four keys above. With 7 days in general and 14 for one dossier,
    // that dossier's destination keeps its points 14 days.
    if (!given("GARDER_POINTS_JOURS")) {
        g.Offsite.GARDER_POINTS_JOURS = g.GARDER_POINTS_JOURS;
        for (TDossierSettings& d : s.Dossiers)
            d.Cycle.Offsite.GARDER_POINTS_JOURS = d.Cycle.GARDER_POINTS_JOURS;
    }
    // A BACKUP_DIR of "sauve" becomes the "sauve" folder under RelativeArchives; an absolute one
    // is left alone. The dossiers already hold their own copies, so each must be anchored as well
    // as the general settings.
    if (!folders.RelativeArchives.isEmpty()) {
        const auto anchor = [&](TCycleSettings& c) {
            if (QDir::isRelativePath(c.BACKUP_DIR))
                c.BACKUP_DIR = QDir(folders.RelativeArchives).filePath(c.BACKUP_DIR);
        };
        anchor(g);
        for (TDossierSettings& d : s.Dossiers)
            anchor(d.Cycle);
    }
    // Comes after the anchoring, so that the places compared are the folders really used.
    ShareArchivePlaces(reader, s);
    reader.WarnRepeatedKeys();
    reader.WarnReadableSecrets();
    // Taken last, as every step above may still add to the reader's list.
    s.Warnings = reader.Warnings();
    return s;
}
