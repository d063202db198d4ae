/*
 * Feeds settings text to LoadSettings and compares the resulting values and French messages with
 * the expected ones. Text held in memory goes through Load when content alone decides the result;
 * cases that depend on a file's absence, its permissions, its password files or its journals write
 * real files in a TempDir. Either way the general values are resolved first and end up in each
 * dossier's Cycle, which is where most checks look. The tests that set CREDENTIALS_DIRECTORY or
 * STATE_DIRECTORY change the whole process's environment, so they unset it straight after the
 * load.
 */
#include "LoadSettings.h"
#include "ArchiveCatalog.h"
#include "CycleJournal.h"
#include "Exception.h"
#include "TempDir.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Built on the first call and shared afterwards. The locale is fixed to French so that reading and
// printing times does not depend on the machine running the tests.
const TFormatSettings& Fr() {
    static const TFormatSettings fs = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    return fs;
}

// Load passes the content separately, so this path serves to name the file in messages and to
// derive places such as the journal index and the archive ledger.
const QString Path = "/etc/quillon/quillon.ini";
// Prefix of the warnings that go on with a [SECTION] and a key. Messages about a whole section put
// " : " after the path instead, so the tests on those build their own prefix.
const QString Where = "Fichier de paramètres /etc/quillon/quillon.ini, ";

// Parses the bytes and calls the overload that takes parsed data. An exception from the load
// passes through: a test that expects an error has to catch it itself.
TSettings Load(const QByteArray& ini) {
    return LoadSettings(TIniData::FromBytes(ini), Path, Fr());
}

} // namespace

// A file with FIN only: every default, the general values handed to each dossier, nothing said.
TEST(LoadSettings, Defaults) {
    // FIN is the one general key given here; the cases further down show that a file without it
    // does not load.
    const TSettings s = Load("[GENERAL]\nFIN=06:00\n[D]\nIBFILE=/srv/d/VELMORA.GDB\nTAVOSERVICE=tavo-d\n");
    EXPECT_EQ(s.Path, Path);
    EXPECT_EQ(s.FDEBUT, 0);
    // Times are fractions of a day: 06:00 is 6/24 = 0.25, which a double holds exactly, so no
    // tolerance is needed.
    EXPECT_EQ(s.FFIN, 0.25);
    EXPECT_EQ(s.PlageText, "Plage des B/R : 00:00:00 - 06:00:00");
    EXPECT_TRUE(s.Warnings.isEmpty()) << s.Warnings.join('\n').toStdString();
    EXPECT_TRUE(s.SkippedSections.isEmpty());
    EXPECT_FALSE(s.Report.Mail.Enabled());
    EXPECT_EQ(s.Report.ALERTE_JOURS, 2);
    EXPECT_FALSE(s.General.Offsite.Enabled());
    // GARDER takes the BACKUP_MAX default of 3 even though no destination is configured.
    EXPECT_EQ(s.General.Offsite.GARDER, 3);

    ASSERT_EQ(s.Dossiers.size(), 1u);
    // Cycle holds the values after the dossier's own keys, the general ones and the defaults have
    // been combined.
    const TCycleSettings& c = s.Dossiers[0].Cycle;
    EXPECT_EQ(c.Dossier, "D");
    EXPECT_EQ(c.DataBase, "/srv/d/VELMORA.GDB");
    EXPECT_EQ(c.TavoService, "tavo-d");
    EXPECT_EQ(c.BACKUP_MAX, 3);
    EXPECT_EQ(c.BACKUP_DIR, "/var/lib/quillon/backup") << "the units' working folder, for the installed file";
    EXPECT_EQ(c.BACKUP_Compression_7Z, 1);
    EXPECT_EQ(c.BACKUP_WITH_OLD_IB, 1);
    EXPECT_EQ(c.BACKUP_PASSWORD, "");
    EXPECT_FALSE(c.ARCHIVE_APRES_REDEMARRAGE);
    EXPECT_FALSE(c.Connection.ForcedWrites);
    EXPECT_EQ(c.Connection.User, "sysdba");
    // Files written before the key existed rely on the built-in password.
    EXPECT_TRUE(c.Connection.PasswordIsDefault);
    EXPECT_EQ(c.Connection.Password, DefaultIBPassword);
    EXPECT_EQ(c.DataBaseLink, "");
    // Compared with what FileFor returns, so this test ties both places to the settings path
    // without fixing their names.
    EXPECT_EQ(c.JournalIndex, TJournalIndex::FileFor(Path));
    EXPECT_EQ(c.ArchiveLedger, TArchiveLedger::FileFor(Path));
    // A single dossier has nobody to share a place with, so both flags stay off.
    EXPECT_FALSE(c.BackupDirShared);
    EXPECT_FALSE(c.DestinationShared);
    EXPECT_EQ(c.PropertiesFile, "");
}

// What the administrator reads: the file and the key of an error; of a general value not taken, the value
// used instead.
TEST(LoadSettings, GeneralValuesErrorsAndWarnings) {
    // A real file is needed because a missing one is among the cases, which text in memory cannot
    // express.
    TempDir dir;
    const QString path = dir.file("quillon.ini");
    const QString file = "Fichier de paramètres " + path;
    const QString where = file + ", [GENERAL] ";
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
        QString error;       // empty: loads
        // Compared as a whole list: an extra warning, a lost one or a change of order fails the
        // case.
        QStringList warnings;
    } cases[] = {
        {"missing file", nullptr, file + " : fichier absent ([GENERAL] FIN est requis)", {}},
        {"empty file", "\n  \n", file + " : fichier vide ([GENERAL] FIN est requis)", {}},
        {"missing FIN", "[GENERAL]\nDEBUT=20:00\n", where + "FIN : '' n'est pas une heure correcte", {}},
        {"FIN abc", "[GENERAL]\nFIN=abc\n", where + "FIN : 'abc' n'est pas une heure correcte", {}},
        {"FIN 25:00", "[GENERAL]\nFIN=25:00\n", where + "FIN : '25:00' n'est pas une heure correcte", {}},
        {"DEBUT 8h", "[GENERAL]\nDEBUT=8h\nFIN=6\n", where + "DEBUT : '8h' n'est pas une heure correcte", {}},
        {"BACKUP_MAX 0",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=0\n",
         "",
         {where + "BACKUP_MAX=0 hors des bornes 1 à 15 : 1 est utilisé"}},
        {"BACKUP_MAX -4",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=-4\n",
         "",
         {where + "BACKUP_MAX=-4 hors des bornes 1 à 15 : 1 est utilisé"}},
        {"BACKUP_MAX 99",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=99\n",
         "",
         {where + "BACKUP_MAX=99 hors des bornes 1 à 15 : 15 est utilisé"}},
        {"BACKUP_MAX abc",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=abc\n",
         "",
         {where + "BACKUP_MAX=abc n'est pas un nombre entier : 3 est utilisé"}},
        {"in bounds",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=15\nBACKUP_Compression_7Z=0\nBACKUP_WITH_OLD_IB=0\n"
         "IB_FORCED_WRITES=1\nARCHIVE_APRES_REDEMARRAGE=1\nVALIDATION_AVANT_ARRET=1\n",
         "",
         {}},
        {"7-Zip level",
         "[GENERAL]\nFIN=6\nBACKUP_Compression_7Z=12\n",
         "",
         {where + "BACKUP_Compression_7Z=12 hors des bornes 0 à 9 : 12 est utilisé tel quel"}},
        {"others",
         "[GENERAL]\nFIN=6\nBACKUP_Compression_7Z=max\nBACKUP_WITH_OLD_IB=oui\nIB_FORCED_WRITES=2\n"
         "ARCHIVE_APRES_REDEMARRAGE=oui\nVALIDATION_AVANT_ARRET=2\n",
         "",
         {where + "BACKUP_Compression_7Z=max n'est pas un nombre entier : 1 est utilisé",
          where + "BACKUP_WITH_OLD_IB=oui n'est pas un nombre entier : 1 est utilisé",
          where + "IB_FORCED_WRITES=2 n'est ni 0 ni 1 : 0 est utilisé",
          where + "ARCHIVE_APRES_REDEMARRAGE=oui n'est ni 0 ni 1 : 0 est utilisé",
          where + "VALIDATION_AVANT_ARRET=2 n'est ni 0 ni 1 : 0 est utilisé"}},
        {"repeated keys",
         "[GENERAL]\nFIN=06:00\nIB_PASSWORD=a\nfin=07:00\nIB_password=b\nFIN=08:00\n",
         "",
         {where + "fin figure plusieurs fois : la première valeur (06:00) est utilisée",
          where + "IB_password figure plusieurs fois : la première valeur est utilisée"}},
        {"one folder for two dossiers",
         "[GENERAL]\nFIN=6\nBACKUP_MAX=1\nBACKUP_DIR=/srv/archives\n[A]\nIBFILE=/srv/a/A.GDB\n[B]\n"
         "IBFILE=/srv/b/B.GDB\n",
         "",
         {"Les dossiers A et B gardent leurs archives dans le même répertoire /srv/archives/ : chacun n'y "
          "compte, n'y copie et n'y supprime que les siennes, reconnues à leur fichier de contrôle."}},
    };
    for (const Case& c : cases) {
        // The cases share one path. Removing the file first keeps a case without content from
        // loading what the case before it wrote.
        QFile::remove(path);
        if (c.content) {
            dir.write("quillon.ini", c.content);
            // The mode can be set only once the file exists. Owner-only access keeps the warning
            // about readable passwords out of the lists, since the repeated keys case contains
            // IB_PASSWORD.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QString error;
        // Stays default-made when the load throws, so the checks after the catch hold for both
        // outcomes: no warnings and both flags off.
        TSettings s;
        try {
            // A failure of a type that the catch does not cover leaves the test and fails it, so
            // the error type is checked along with its text.
            s = LoadSettings(path, Fr());
        } catch (const EConvertError& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(s.Warnings, c.warnings) << c.name;
        // Just one case writes 1 for both flags. The "others" case writes oui and 2, which must
        // give the default 0 and not count as on.
        EXPECT_EQ(s.General.ARCHIVE_APRES_REDEMARRAGE, std::string(c.name) == "in bounds") << c.name;
        EXPECT_EQ(s.General.VALIDATION_AVANT_ARRET, std::string(c.name) == "in bounds") << c.name;
    }
    // The first value wins, as before the warning; the bounds are kept.
    const TSettings s = Load("[general]\nDEBUT=20:00\nFIN=06:00\nFIN=07:00\nBACKUP_MAX=99\n"
                             "BACKUP_DIR=/b/<DOSSIER>\nBACKUP_Compression_7Z=9\nBACKUP_WITH_OLD_IB=0\n");
    // 0.25 is the first FIN, 06:00; the second would give 7/24. The section is written [general]
    // here, so its letter case does not matter either.
    EXPECT_EQ(s.FFIN, 0.25);
    // A window that starts after it ends runs over midnight and is kept as written, not swapped or
    // refused.
    EXPECT_EQ(s.PlageText, "Plage des B/R : 20:00:00 - 06:00:00");
    EXPECT_EQ(s.General.BACKUP_MAX, 15);
    // The placeholder is still there at this stage: the general section has no database to fill it
    // from.
    EXPECT_EQ(s.General.BACKUP_DIR, "/b/<DOSSIER>");
    // 9 is the upper bound and is taken. Going past a bound differs by key: BACKUP_MAX=99 is
    // brought down to 15, while a compression level of 12 is warned of and still used.
    EXPECT_EQ(s.General.BACKUP_Compression_7Z, 9);
    EXPECT_EQ(s.General.BACKUP_WITH_OLD_IB, 0);
}

// A dossier's own value wins over the general one; one that cannot be read gives the general value, and a
// warning naming the file, the dossier's section, the key and that value.
TEST(LoadSettings, DossierOverrides) {
    // These values differ from the built-in defaults (9 against 1, 2 against 1, forced writes and
    // validation on against off, "g" against none), so falling back to a default instead of the
    // general value would show. The text ends inside [D], which puts each case's lines in that
    // section.
    const QByteArray general = "[GENERAL]\nFIN=06:00\nBACKUP_Compression_7Z=9\nBACKUP_WITH_OLD_IB=2\n"
                               "IB_FORCED_WRITES=1\nBACKUP_PASSWORD=g\nVALIDATION_AVANT_ARRET=1\n[D]\n"
                               "IBFILE=/d.gdb\n";
    const struct {
        const char* dossier;
        qint32 level, withOld;
        bool forced;
        const char* password;
        // Without the common prefix, which is added at the comparison; empty means that no warning
        // is expected.
        QString warning;
        // True because the general section writes 1; a case names it only when its dossier turns
        // the validation off.
        bool validateBeforeStop = true;
    } cases[] = {
        {"", 9, 2, true, "g", ""},
        {"BACKUP_Compression_7Z=5\nBACKUP_WITH_OLD_IB=0\nIB_FORCED_WRITES=0\nBACKUP_PASSWORD=d\n"
         "VALIDATION_AVANT_ARRET=0\n",
         5, 0, false, "d", "", false},
        {"VALIDATION_AVANT_ARRET=oui\n", 9, 2, true, "g",
         "[D] VALIDATION_AVANT_ARRET=oui n'est ni 0 ni 1 : 1 est utilisé"},
        {"BACKUP_Compression_7Z=max\n", 9, 2, true, "g",
         "[D] BACKUP_Compression_7Z=max n'est pas un nombre entier : 9 est utilisé"},
        {"BACKUP_Compression_7Z=12\n", 12, 2, true, "g",
         "[D] BACKUP_Compression_7Z=12 hors des bornes 0 à 9 : 12 est utilisé tel quel"},
        {"BACKUP_WITH_OLD_IB=oui\n", 9, 2, true, "g",
         "[D] BACKUP_WITH_OLD_IB=oui n'est pas un nombre entier : 2 est utilisé"},
        {"IB_FORCED_WRITES=oui\n", 9, 2, true, "g",
         "[D] IB_FORCED_WRITES=oui n'est ni 0 ni 1 : 1 est utilisé"},
        {"IB_FORCED_WRITES=2\n", 9, 2, true, "g", "[D] IB_FORCED_WRITES=2 n'est ni 0 ni 1 : 1 est utilisé"},
        // Keys of the general section alone are not read from a dossier's.
        {"BACKUP_MAX=1\nARCHIVE_APRES_REDEMARRAGE=1\n", 9, 2, true, "g", ""},
    };
    for (const auto& c : cases) {
        const TSettings s = Load(general + c.dossier);
        ASSERT_EQ(s.Dossiers.size(), 1u);
        const TCycleSettings& d = s.Dossiers[0].Cycle;
        EXPECT_EQ(d.BACKUP_Compression_7Z, c.level) << c.dossier;
        EXPECT_EQ(d.BACKUP_WITH_OLD_IB, c.withOld) << c.dossier;
        EXPECT_EQ(d.Connection.ForcedWrites, c.forced) << c.dossier;
        EXPECT_EQ(d.BACKUP_PASSWORD, c.password) << c.dossier;
        // The last case writes BACKUP_MAX=1 under [D], yet the cycle keeps the default 3 and no
        // warning is given.
        EXPECT_EQ(d.BACKUP_MAX, 3) << c.dossier;
        EXPECT_FALSE(d.ARCHIVE_APRES_REDEMARRAGE) << c.dossier;
        EXPECT_EQ(d.VALIDATION_AVANT_ARRET, c.validateBeforeStop) << c.dossier;
        // An empty expectation has to become an empty list. Adding the prefix to it would give a
        // list of one string and fail the cases without a warning.
        EXPECT_EQ(s.Warnings, c.warning.isEmpty() ? QStringList() : QStringList{Where + c.warning})
            << c.dossier;
    }
}

// The account a dossier's cycle runs as: a dossier's own account comes with its own password only, never
// the general one, never the built-in one; its password alone is another password for the general account.
TEST(LoadSettings, DossierAccount) {
    struct Case {
        const char* general;
        const char* dossier;
        const char* user;
        bool defaultPassword;
        // Cases that expect another password, the built-in one or none at all, give it as their
        // last value.
        const char* password = "s3cret";
    } cases[] = {
        {"IB_USER=app\nIB_PASSWORD=s3cret\n", "", "app", false},
        {"", "", "sysdba", true, DefaultIBPassword},
        {"IB_PASSWORD=general\n", "IB_USER=owner\nIB_PASSWORD=s3cret\n", "owner", false},
        {"IB_USER=admin\nIB_PASSWORD=general\n", "IB_USER=owner\n", "owner", false, ""},
        {"", "IB_USER=owner\n", "owner", false, ""},
        {"IB_USER=admin\nIB_PASSWORD=general\n", "IB_PASSWORD=s3cret\n", "admin", false},
        {"", "IB_PASSWORD=s3cret\n", "sysdba", false},
    };
    for (const Case& c : cases) {
        const TSettings s =
            Load(QByteArray("[GENERAL]\nFIN=06:00\n") + c.general + "[D]\nIBFILE=/d.gdb\n" + c.dossier);
        // A reference into s, which therefore has to be a named local that lives until the checks
        // are done.
        const TIBConnection& a = s.Dossiers.at(0).Cycle.Connection;
        const std::string where = std::string(c.general) + "|" + c.dossier;
        EXPECT_EQ(a.User, c.user) << where;
        // An empty password is not the default one: with IB_USER=owner alone under [D], the
        // password is "" and this flag is false, whereas the same file without that line gives
        // sysdba, the built-in password and true.
        EXPECT_EQ(a.PasswordIsDefault, c.defaultPassword) << where;
        EXPECT_EQ(a.Password, c.password) << where;
    }
}

// [EXTERNE]: GARDER follows BACKUP_MAX unless given, and never falls below one; no DESTINATION, no copy.
// [MAIL] and the report's keys of [GENERAL].
TEST(LoadSettings, OffsiteAndReport) {
    // The first two cases show that a missing DESTINATION and an empty one both leave the copy
    // off, while GARDER is still worked out.
    const struct {
        const char* externe;
        bool enabled;
        int garder;
        QString warning;
    } cases[] = {
        {"", false, 5, ""},
        {"DESTINATION=\n", false, 5, ""},
        {"DESTINATION= s3:bucket/<DOSSIER> \n", true, 5, ""},
        {"DESTINATION=s3:b\nGARDER=2\n", true, 2, ""},
        {"DESTINATION=s3:b\nGARDER=0\n", true, 1, "[EXTERNE] GARDER=0 est inférieur à 1 : 1 est utilisé"},
        {"DESTINATION=s3:b\nGARDER=beaucoup\n", true, 5,
         "[EXTERNE] GARDER=beaucoup n'est pas un nombre entier : 5 est utilisé"},
    };
    for (const auto& c : cases) {
        // BACKUP_MAX is 5 and not its default 3, so a GARDER of 5 can only have followed it.
        const TSettings s = Load(QByteArray("[GENERAL]\nFIN=06:00\nBACKUP_MAX=5\n[EXTERNE]\n") + c.externe +
                                 "[D]\nIBFILE=/d.gdb\n");
        EXPECT_EQ(s.General.Offsite.Enabled(), c.enabled) << c.externe;
        EXPECT_EQ(s.General.Offsite.GARDER, c.garder) << c.externe;
        // The dossier's cycle must carry the same number as the general settings, after the
        // correction: GARDER=0 arrives as 1.
        EXPECT_EQ(s.Dossiers.at(0).Cycle.Offsite.GARDER, c.garder) << c.externe;
        EXPECT_EQ(s.Warnings, c.warning.isEmpty() ? QStringList() : QStringList{Where + c.warning})
            << c.externe;
    }
    // The section is found in lower case, and the destination keeps its placeholder at this level.
    EXPECT_EQ(Load("[GENERAL]\nFIN=6\n[externe]\nDESTINATION=s3:b/<DOSSIER>\n").General.Offsite.DESTINATION,
              "s3:b/<DOSSIER>");

    const TSettings s =
        Load("[GENERAL]\nFIN=6\nMETRICS_FILE=/var/lib/quillon.prom\nALERTE_JOURS=5\n"
             "[mail]\nurl=smtps://mx:465\nSTARTTLS=1\nUSER=u\nPASSWORD=p=w\nFROM=q@x\nTO= a@x ; ;b@x\n"
             "ENVOI=toujours\nCERTIFICAT=/etc/ca.pem\n");
    EXPECT_EQ(s.Report.Mail.URL, "smtps://mx:465");
    EXPECT_TRUE(s.Report.Mail.STARTTLS);
    EXPECT_EQ(s.Report.Mail.USER, "u");
    // The line PASSWORD=p=w is cut at its first equals sign, so a password may contain one.
    EXPECT_EQ(s.Report.Mail.PASSWORD, "p=w");
    EXPECT_EQ(s.Report.Mail.FROM, "q@x");
    // " a@x ; ;b@x" is split at the semicolons, the parts are trimmed and the blank middle one is
    // dropped, which leaves two addresses.
    EXPECT_EQ(s.Report.Mail.TO, (QStringList{"a@x", "b@x"}));
    // The file says "toujours" in lower case: the word is matched without regard to case.
    EXPECT_EQ(s.Report.Mail.ENVOI, TEnvoi::Toujours);
    EXPECT_EQ(s.Report.Mail.CERTIFICAT, "/etc/ca.pem");
    EXPECT_EQ(s.Report.METRICS_FILE, "/var/lib/quillon.prom");
    EXPECT_EQ(s.Report.ALERTE_JOURS, 5);
    EXPECT_TRUE(s.Warnings.isEmpty());

    // Three values that cannot be read, each replaced by its default: 2 days, STARTTLS off and
    // ENVOI at ERREUR. None of them stops the load.
    const TSettings d = Load("[GENERAL]\nFIN=6\nALERTE_JOURS=x\n[MAIL]\nSTARTTLS=oui\nENVOI=parfois\n");
    EXPECT_FALSE(d.Report.Mail.Enabled());
    EXPECT_FALSE(d.Report.Mail.STARTTLS);
    EXPECT_EQ(d.Report.Mail.ENVOI, TEnvoi::Erreur);
    EXPECT_EQ(d.Report.ALERTE_JOURS, 2);
    // The order is part of the check: [GENERAL] comes before [MAIL], and STARTTLS before ENVOI.
    EXPECT_EQ(d.Warnings,
              (QStringList{Where + "[GENERAL] ALERTE_JOURS=x n'est pas un nombre entier : 2 est utilisé",
                           Where + "[MAIL] STARTTLS=oui n'est ni 0 ni 1 : 0 est utilisé",
                           Where + "[MAIL] ENVOI=parfois n'est ni ERREUR ni TOUJOURS : ERREUR est "
                                   "utilisé"}));
}

// The mail account never goes in clear unless the file says TLS=NON on purpose, which is then warned of at
// every start; without an account, or over TLS, nothing is said.
TEST(LoadSettings, MailAccountNeverInClear) {
    const QString clear = Where +
                          "[MAIL] URL=smtp://mx:25 : le compte et son mot de passe partiraient en clair "
                          "vers un serveur qui ne propose pas STARTTLS ; écrire smtps://, ou STARTTLS=1, "
                          "ou TLS=NON pour l'accepter";
    const struct {
        const char* mail;
        QString error;
        QStringList warnings;
        // TLS stays on unless the file says NON; a word that is neither OUI nor NON leaves it on,
        // with a warning.
        bool tls = true;
    } cases[] = {
        {"URL=smtp://mx:25\nUSER=u\nPASSWORD=p\n", clear, {}},
        {"URL=smtp://mx:25\nSTARTTLS=0\nUSER=u\n", clear, {}},
        {"URL=smtp://mx:25\nPASSWORD=p\nTLS=oui\n", clear, {}},
        {"URL=smtp://mx:25\nUSER=u\nPASSWORD=p\nTLS=non\n",
         "",
         {Where + "[MAIL] TLS=NON : le compte et son mot de passe partent en clair vers smtp://mx:25 si le "
                  "serveur ne propose pas STARTTLS"},
         false},
        {"URL=smtp://mx:25\nSTARTTLS=1\nUSER=u\nPASSWORD=p\n", "", {}},
        {"URL=SMTPS://mx:465\nUSER=u\nPASSWORD=p\n", "", {}},
        {"URL=smtp://mx:25\n", "", {}},
        {"USER=u\nPASSWORD=p\n", "", {}},
        {"URL=smtps://mx:465\nUSER=u\nTLS=jamais\n",
         "",
         {Where + "[MAIL] TLS=jamais n'est ni OUI ni NON : OUI est utilisé"}},
    };
    for (const auto& c : cases) {
        QString error;
        TSettings s;
        try {
            s = Load(QByteArray("[GENERAL]\nFIN=6\n[MAIL]\nTO=a@x\n") + c.mail);
        } catch (const EConvertError& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, c.error) << c.mail;
        EXPECT_EQ(s.Warnings, c.warnings) << c.mail;
        // After an error s is still default-made, so its TLS value would say nothing about the
        // file.
        if (error.isEmpty()) {
            EXPECT_EQ(s.Report.Mail.TLS, c.tls) << c.mail;
        }
    }
}

// A dossier section that cannot be one is skipped whole and said apart; a key given twice anywhere is said;
// and the built-in password stays out of every line.
TEST(LoadSettings, SkippedSectionsAndRepeatedKeys) {
    // One character over the limit of 255 that the message states. The name of 255 letters M in
    // the same text sits exactly on the limit and is accepted.
    const QString longName(256, QLatin1Char('L'));
    // Seven sections follow [GENERAL]. [b], the 256-letter name, the second [B] and [mail] are
    // skipped, in that order; the first [B], the 255-letter name and [MAIL] remain.
    const TSettings s = Load("[GENERAL]\nFIN=06:00\n[B]\nIBFILE=/b.gdb\nIBFILE=/c.gdb\n[b]\nTIME=99\n[" +
                             longName.toUtf8() + "]\n[" + QString(255, QLatin1Char('M')).toUtf8() +
                             "]\n[MAIL]\nTO=a@x\n[B]\nTIME=5\n[mail]\nTO=b@x\n");
    QStringList names;
    for (const TDossierSettings& d : s.Dossiers)
        names << d.Row.DOSSIER;
    // The long name has no IBFILE and is still listed as a dossier: a missing database does not
    // make a section invalid.
    EXPECT_EQ(names, (QStringList{"B", QString(255, QLatin1Char('M'))}));
    EXPECT_EQ(s.Dossiers[0].Row.IBFILE, "/b.gdb");
    EXPECT_FALSE(s.Dossiers[0].Row.TIME.has_value()); // nothing of a repeated section is read
    // The first section wins whole: the address in the second one is not added to the list.
    EXPECT_EQ(s.Report.Mail.TO, QStringList{"a@x"});
    const QString file = "Fichier de paramètres " + Path + " : ";
    ASSERT_EQ(s.SkippedSections.size(), 4);
    // The words "à la casse près" appear only when the spelling differs: [b] gets them, the second
    // [B] does not.
    EXPECT_EQ(s.SkippedSections[0],
              file + "la section [b] répète la section [B] (à la casse près) : ignorée");
    // The message shows a shortened name, so its beginning and end are compared and the exact
    // number of letters shown is left open.
    EXPECT_TRUE(s.SkippedSections[1].startsWith(file + "le nom de dossier [LLLL"));
    EXPECT_TRUE(s.SkippedSections[1].endsWith("...] dépasse 255 caractères : section ignorée"));
    EXPECT_EQ(s.SkippedSections[2], file + "la section [B] répète la section [B] : ignorée");
    EXPECT_EQ(s.SkippedSections[3],
              file + "la section [mail] répète la section [MAIL] (à la casse près) : ignorée");
    // The value used is quoted because IBFILE is no secret; for a repeated IB_PASSWORD the same
    // warning leaves the value out. TIME=99 gives no warning, since its section is skipped.
    EXPECT_EQ(
        s.Warnings,
        QStringList{Where + "[B] IBFILE figure plusieurs fois : la première valeur (/b.gdb) est utilisée"});
    for (const QString& line : s.Warnings + s.SkippedSections)
        EXPECT_FALSE(line.contains(DefaultIBPassword));
}

// Where each dossier's archives go is worked out from its resolved database: a place that more than one
// dossier uses is said once, and each of their cycles knows it shares it; a dossier without a database has
// no place.
TEST(LoadSettings, SharedArchivePlacesReachEachCycle) {
    // The placeholder in BACKUP_DIR takes the name of the folder that holds the database, not the
    // section's name. /srv/data/A.GDB and /srv2/data/B.GDB both give /srv/archives/data/, while C
    // gives a compta folder of its own. The destination has no placeholder, so A, B and C meet
    // there. D has no IBFILE and takes part in neither.
    const TSettings s = Load("[GENERAL]\nFIN=06:00\nBACKUP_DIR=/srv/archives/<DOSSIER>\n"
                             "[EXTERNE]\nDESTINATION=coffre:/sauv\n"
                             "[A]\nIBFILE=/srv/data/A.GDB\n[B]\nIBFILE=/srv2/data/B.GDB\n"
                             "[C]\nIBFILE=/srv/compta/C.GDB\n[D]\n");
    // Stops the test here on a wrong count, because the loop below follows the pointers that
    // Dossier returns.
    ASSERT_EQ(s.Dossiers.size(), 4u);
    const struct {
        const char* dossier;
        bool folder, destination;
    } expected[] = {{"A", true, true}, {"B", true, true}, {"C", false, true}, {"D", false, false}};
    for (const auto& e : expected) {
        const TCycleSettings& c = s.Dossier(e.dossier)->Cycle;
        EXPECT_EQ(c.BackupDirShared, e.folder) << e.dossier;
        EXPECT_EQ(c.DestinationShared, e.destination) << e.dossier;
    }
    // One line for each shared place, however many dossiers use it: the three that share the
    // destination are named together. The folder comes before the destination.
    EXPECT_EQ(s.Warnings,
              (QStringList{"Les dossiers A et B gardent leurs archives dans le même répertoire "
                           "/srv/archives/data/ : chacun n'y compte, n'y copie et n'y supprime que les "
                           "siennes, reconnues à leur fichier de contrôle.",
                           "Les dossiers A, B et C copient leurs archives vers la même destination "
                           "coffre:/sauv : chacun n'y compte et n'y supprime que les siennes."}));
}

// Only BACKUP_PASSWORD in a file that others may read is enough for the warning, which names the file and
// the key; a dossier's passwords count as the general ones do.
TEST(LoadSettings, EveryPasswordOfAReadableFileIsNamed) {
    TempDir dir;
    const QString path = dir.file("quillon.ini");
    // The content is added after FIN, so a key given without a section header belongs to
    // [GENERAL].
    const auto warned = [&](const QByteArray& content) {
        dir.write("quillon.ini", "[GENERAL]\nFIN=06:00\n" + content);
        // Set after each write, as the warning depends on the file's mode. Reading by others is
        // enough, without reading by the group.
        QFile::setPermissions(path,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        // Keeps only the warnings about passwords, so a warning on another subject cannot disturb
        // the comparison.
        const QStringList w = LoadSettings(path, Fr()).Warnings.filter("contient des mots de passe");
        return w.isEmpty() ? QString() : w.join('\n');
    };
    const QString warning = "Le fichier de paramètres " + path +
                            " contient des mots de passe (%1) et d'autres "
                            "utilisateurs que son propriétaire peuvent le lire : à restreindre (chmod 600)";
    EXPECT_EQ(warned("BACKUP_PASSWORD=archives\n"), warning.arg("[GENERAL] BACKUP_PASSWORD"));
    // The list does not follow the file: [MAIL] is named before [COMPTA], and BACKUP_PASSWORD
    // before IB_PASSWORD. IB_USER is no password and is left out.
    EXPECT_EQ(warned("[COMPTA]\nIBFILE=/c.gdb\nIB_USER=compta\nIB_PASSWORD=x\nBACKUP_PASSWORD=y\n"
                     "[MAIL]\nPASSWORD=z\n"),
              warning.arg("[MAIL] PASSWORD, [COMPTA] BACKUP_PASSWORD, [COMPTA] IB_PASSWORD"));
    // Others can read this file too, but without a password in it there is nothing to warn of.
    EXPECT_EQ(warned("[COMPTA]\nIBFILE=/c.gdb\n"), "");
}

// Every password of the file may come from a file of its own, systemd's credentials first: each reaches
// the value it feeds, and a settings file that then holds none gives no warning, however readable.
TEST(LoadSettings, PasswordsFromFiles) {
    TempDir dir;
    // Created first, because two of the password files go into this subfolder.
    QDir(dir.path()).mkpath("credentials");
    // The line break at the end is not part of the password: the value expected below is
    // "ib-general".
    dir.write("credentials/ib", "ib-general\n");
    dir.write("credentials/mail", "mail-pass\n");
    dir.write("compta-ib", "ib-compta\n");
    // This file is named in the settings by the path that write returns, the others by a bare
    // name.
    const QString archives = dir.write("archives", "arch\n");
    // The names cover three ways of finding a file: ib and mail lie in the credentials folder,
    // compta-ib is not there and is found beside the settings file, and the archive password is
    // given by its path. [PAIE] names no file and so depends on the general ones.
    const QString path = dir.write("quillon.ini", "[GENERAL]\nFIN=06:00\nBACKUP_DIR=/sauv/<DOSSIER>\n"
                                                  "IB_PASSWORD_FICHIER=ib\n"
                                                  "BACKUP_PASSWORD_FICHIER=" +
                                                      archives.toUtf8() +
                                                      "\n[MAIL]\nPASSWORD_FICHIER=mail\n"
                                                      "[COMPTA]\nIBFILE=/srv/c/c.gdb\nIB_USER=compta\n"
                                                      "IB_PASSWORD_FICHIER=compta-ib\n"
                                                      "[PAIE]\nIBFILE=/srv/p/p.gdb\n");
    // With the password files restricted to their owner, the empty list of warnings expected below
    // depends on the settings file alone.
    for (const QString& f :
         {path, dir.file("credentials/ib"), dir.file("credentials/mail"), dir.file("compta-ib"), archives})
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Opened to the group and to others on purpose: a password written in the settings file itself
    // would now cause the warning.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(dir.file("credentials")));
    const TSettings s = LoadSettings(path, Fr());
    // Unset before the first check, because a failed ASSERT leaves the test at once and the
    // variable would reach later tests. The second load below also needs it gone.
    qunsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_TRUE(s.Warnings.isEmpty()) << s.Warnings.join('\n').toStdString();
    EXPECT_EQ(s.Report.Mail.PASSWORD, "mail-pass");
    ASSERT_EQ(s.Dossiers.size(), 2u);
    const TCycleSettings& compta = s.Dossiers[0].Cycle;
    const TCycleSettings& paie = s.Dossiers[1].Cycle;
    EXPECT_EQ(compta.Connection.User, "compta");
    EXPECT_EQ(compta.Connection.Password, "ib-compta");
    // [PAIE] gives no account, so it gets the general password read from the ib file. As that
    // password was supplied, it does not count as the built-in one.
    EXPECT_EQ(paie.Connection.Password, "ib-general");
    EXPECT_FALSE(paie.Connection.PasswordIsDefault);
    EXPECT_EQ(compta.BACKUP_PASSWORD, "arch");
    EXPECT_EQ(paie.BACKUP_PASSWORD, "arch");

    // Without the credentials folder (a run from a shell) "ib" is looked for beside the settings file.
    try {
        // Both ib and mail are now out of reach. The load stops at the first, so the message names
        // the [GENERAL] key alone, with the one place that was searched.
        LoadSettings(path, Fr());
        FAIL() << "loaded without the credentials";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Fichier de paramètres " + path +
                                   ", [GENERAL] IB_PASSWORD_FICHIER=ib : fichier de mot de passe absent "
                                   "(cherché : " +
                                   dir.file("ib") + ")");
    }
    // What needs no password loads all the same.
    const TSettings status = LoadSettings(path, Fr(), TSecrets::Skip);
    // The same files and environment that just failed now load: with Skip, a password file that
    // cannot be found is no error, and the password it would feed stays empty.
    EXPECT_EQ(status.Dossiers.size(), 2u);
    EXPECT_EQ(status.Report.Mail.PASSWORD, "");
}

// A dossier whose journal is still open in the state folder earlier runs used keeps working with that
// index until the journal is closed; the others, and every new journal, go to the state folder.
TEST(LoadSettings, JournalLeftInTheEarlierStateFolder) {
    // One folder holds the settings file and the earlier journals, the other plays the state
    // folder, so the two places cannot be confused.
    TempDir settingsDir, stateDir;
    const QString path = settingsDir.write("quillon.ini", "[GENERAL]\nFIN=06:00\n[A]\nIBFILE=/srv/a/A.GDB\n"
                                                          "[B]\nIBFILE=/srv/b/B.GDB\n");
    qputenv("STATE_DIRECTORY", QFile::encodeName(stateDir.path()));
    // The earlier index lies beside the settings file and bears its name, with another extension.
    const QString earlier = settingsDir.file("quillon.journaux");
    // The path is worked out from the index and the database, so this journal belongs to dossier
    // A; B gets none.
    const QString journal = JournalPath(earlier, "/srv/a/A.GDB");
    QDir().mkpath(QFileInfo(journal).absolutePath());
    // TempDir's write takes a name relative to its folder: mid drops the folder's path and the
    // slash after it. The stage written is one at which the journal still counts as open.
    settingsDir.write(journal.mid(settingsDir.path().size() + 1), "Stage=Moved\n");
    const TSettings s = LoadSettings(path, Fr());
    qunsetenv("STATE_DIRECTORY");
    // The general index is the new place even though an open journal remains in the old one; the
    // exception is made dossier by dossier.
    EXPECT_EQ(s.General.JournalIndex, stateDir.file("quillon.journaux"));
    EXPECT_EQ(s.EarlierJournalIndex, earlier);
    ASSERT_EQ(s.Dossiers.size(), 2u);
    // A stays with the earlier index because of its open journal, while B, loaded from the same
    // file, already uses the new one.
    EXPECT_EQ(s.Dossiers[0].Cycle.JournalIndex, earlier);
    EXPECT_EQ(s.Dossiers[1].Cycle.JournalIndex, stateDir.file("quillon.journaux"));
}

// So does one whose open journal there is a RESTORE's, which keeps a journal of its own.
TEST(LoadSettings, RestoreJournalLeftInTheEarlierStateFolder) {
    TempDir settingsDir, stateDir;
    const QString path = settingsDir.write("quillon.ini", "[GENERAL]\nFIN=06:00\n[A]\nIBFILE=/srv/a/A.GDB\n");
    qputenv("STATE_DIRECTORY", QFile::encodeName(stateDir.path()));
    const QString earlier = settingsDir.file("quillon.journaux");
    // The work kind changes the path for the same database. Looking only for the journal of the
    // default kind would miss this one and move the dossier to the new index.
    const QString journal = JournalPath(earlier, "/srv/a/A.GDB", TWorkKind::Restore);
    QDir().mkpath(QFileInfo(journal).absolutePath());
    // A restore writes stage names of its own, so this is not the "Moved" of the test above.
    settingsDir.write(journal.mid(settingsDir.path().size() + 1), "Stage=moved-to-old\n");
    const TSettings s = LoadSettings(path, Fr());
    qunsetenv("STATE_DIRECTORY");
    ASSERT_EQ(s.Dossiers.size(), 1u);
    EXPECT_EQ(s.Dossiers[0].Cycle.JournalIndex, earlier);
}

// Rules by age, general with per-dossier overrides; the destination keeps what the dossier keeps unless
// [EXTERNE] gives GARDER or rules of its own. Without any, BACKUP_MAX and GARDER count as before.
TEST(LoadSettings, RetentionByAge) {
    const struct {
        const char* general;
        const char* externe;
        const char* dossier;
        // The three numbers are days, weeks and months: GARDER_JOURS=14 with GARDER_MOIS=12 gives
        // {14, 0, 12}. Zero means no rule for that age.
        TRetention local;
        TRetention destination;
        qint32 garder;
    } cases[] = {
        {"BACKUP_MAX=5\n", "GARDER=7\n", "", {}, {}, 7},
        {"BACKUP_MAX=5\n", "", "", {}, {}, 5},
        {"GARDER_JOURS=14\nGARDER_MOIS=12\n", "", "", {14, 0, 12}, {14, 0, 12}, 3},
        {"GARDER_JOURS=14\n", "", "GARDER_MOIS=24\n", {14, 0, 24}, {14, 0, 24}, 3},
        {"GARDER_JOURS=14\n", "GARDER=7\n", "", {14, 0, 0}, {}, 7},
        {"GARDER_JOURS=14\n", "GARDER_SEMAINES=8\n", "GARDER_MOIS=3\n", {14, 0, 3}, {0, 8, 0}, 3},
        {"", "GARDER_MOIS=12\n", "", {}, {0, 0, 12}, 3},
    };
    // A dossier's rules are merged key by key with the general ones, while those of [EXTERNE]
    // replace the whole set. In the sixth case, 14 days and the dossier's 3 months give {14, 0, 3}
    // locally, but the destination has {0, 8, 0}: neither the days nor the months carry over.
    // GARDER=7 likewise leaves the destination without age rules, with a plain count of 7.
    for (const auto& c : cases) {
        const TSettings s =
            Load(QByteArray("[GENERAL]\nFIN=06:00\n") + c.general + "[EXTERNE]\nDESTINATION=s3:b\n" +
                 c.externe + "[D]\nIBFILE=/d.gdb\n" + c.dossier);
        const TCycleSettings& d = s.Dossiers.at(0).Cycle;
        const std::string trace = std::string(c.general) + c.externe + c.dossier;
        EXPECT_EQ(d.Retention, c.local) << trace;
        EXPECT_EQ(d.Offsite.Retention, c.destination) << trace;
        // The count is filled in even when age rules apply: without GARDER or BACKUP_MAX it is the
        // default 3.
        EXPECT_EQ(d.Offsite.GARDER, c.garder) << trace;
        EXPECT_TRUE(s.Warnings.isEmpty()) << trace << s.Warnings.join('\n').toStdString();
    }
    // Zero is the lower bound here, unlike the 1 of GARDER, because it stands for a rule that is
    // not set.
    EXPECT_EQ(Load("[GENERAL]\nFIN=6\nGARDER_JOURS=-2\n").Warnings,
              QStringList{Where + "[GENERAL] GARDER_JOURS=-2 est inférieur à 0 : 0 est utilisé"});
}

// [EXERCICE] is the drill's, never a dossier in any letter case; its scratch folders go to the state folder
// unless told otherwise.
TEST(LoadSettings, DrillSection) {
    const TSettings s = Load("[GENERAL]\nFIN=6\n[exercice]\nJOURS=30\n[D]\nIBFILE=/d.gdb\n");
    ASSERT_EQ(s.Dossiers.size(), 1u);
    EXPECT_EQ(s.Dossiers[0].Cycle.Drill.JOURS, 30);
    // The default scratch folder is the one that contains the drill's journal.
    EXPECT_EQ(s.Dossiers[0].Cycle.Drill.DOSSIER_TRAVAIL, QFileInfo(s.General.Drill.Journal).absolutePath());
    EXPECT_TRUE(s.SkippedSections.isEmpty());
    const TSettings off = Load("[GENERAL]\nFIN=6\n[EXERCICE]\nDOSSIER_TRAVAIL=/srv/essais\n");
    // A file with [EXERCICE] alone has no dossier at all, and that is not an error.
    EXPECT_TRUE(off.Dossiers.empty());
    // JOURS is 0 when the section does not give it, even though another of its keys is present.
    EXPECT_EQ(off.General.Drill.JOURS, 0);
    EXPECT_EQ(off.General.Drill.DOSSIER_TRAVAIL, "/srv/essais");
    EXPECT_TRUE(off.Warnings.isEmpty()) << off.Warnings.join('\n').toStdString();
    // A dossier once named so is no longer one: said, not dropped in silence.
    const TSettings kept = Load("[GENERAL]\nFIN=6\n[Exercice]\nIBFILE=/e.gdb\nTAVOSERVICE=tavo-e\n");
    EXPECT_TRUE(kept.Dossiers.empty());
    // Stops here on another count, as both entries are read by position below.
    ASSERT_EQ(kept.Warnings.size(), 2) << kept.Warnings.join('\n').toStdString();
    EXPECT_TRUE(kept.Warnings[0].contains("IBFILE ignoré")) << kept.Warnings[0].toStdString();
    EXPECT_TRUE(kept.Warnings[1].contains("ce n'est pas un dossier")) << kept.Warnings[1].toStdString();
}
