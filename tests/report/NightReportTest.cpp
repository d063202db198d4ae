/*
 * Checks the nightly mail built from attempt records: its subject, its lines, the logs attached,
 * and whether it is sent at all. Ok and Failed make the records, and the tests then add a notice
 * or an off-site copy where they need one. BuildNightReport writes the attempts in the order
 * given, each followed by its own extra lines, so the tests find a line by its index in the body.
 * ShouldSendReport decides separately, from the mail settings and the same records.
 */
#include "NightReport.h"

#include <gtest/gtest.h>

namespace {

// The figures are picked to show the formatting: 754.2 s reads 12:34, and 3 MiB plus 300 KiB,
// about 3.29, reads 3,3 Mo.
TAttemptRecord Ok(const QString& dossier) {
    TAttemptRecord r;
    r.Dossier = dossier;
    r.Code = 0;
    r.Text = QString::fromUtf8("Traitement effectué correctement.");
    r.Seconds = 754.2;
    r.Archive = "/srv/archives/" + dossier + "/SAV_20261217_031500000.7z";
    r.ArchiveBytes = 3 * 1024 * 1024 + 300 * 1024;
    r.Service = TServiceNow::Running;
    r.LogFile = "/var/log/" + dossier + ".log";
    return r;
}
// Leaves the archive unset, which reads "archive aucune". 3725 s passes the hour, so the duration
// gains a field: 01:02:05.
TAttemptRecord Failed(const QString& dossier, qint32 code) {
    TAttemptRecord r;
    r.Dossier = dossier;
    r.Code = code;
    r.Text = QString::fromUtf8("Erreur lors du backup.");
    r.Seconds = 3725;
    r.Service = TServiceNow::Stopped;
    r.LogFile = "/var/log/" + dossier + ".log";
    return r;
}

} // namespace

TEST(NightReport, SubjectCountsErrorsAndDossiers) {
    EXPECT_EQ(BuildNightReport("srv1", {Ok("A"), Failed("B", 6), Ok("C")}).Subject,
              "Quillon srv1 : 1 erreur(s) sur 3 dossier(s)");
    EXPECT_EQ(BuildNightReport("srv1", {Ok("A"), Ok("C")}).Subject,
              QString::fromUtf8("Quillon srv1 : 2 dossier(s) traité(s) sans erreur"));
}

// One line per attempt in chain order, with everything the administrator needs; only failures' logs join.
TEST(NightReport, LinePerAttemptAndFailureLogsAttached) {
    const TNightReport r = BuildNightReport("srv1", {Ok("A"), Failed("B", 6)});
    const QStringList lines = r.Body.split("\r\n");
    // The attempts start at index 2 of the body. value() gives an empty string past the end, so a
    // short body fails the comparison instead of stopping the program.
    EXPECT_EQ(lines.value(2),
              QString::fromUtf8("A : 0 Traitement effectué correctement. | durée 12:34 | archive "
                                "SAV_20261217_031500000.7z (3,3 Mo) | service en marche"));
    EXPECT_EQ(lines.value(3),
              QString::fromUtf8("B : 6 Erreur lors du backup. | durée 01:02:05 | archive aucune | "
                                "service ARRÊTÉ"));
    EXPECT_EQ(r.Attachments, QStringList{"/var/log/B.log"});
}

// What the administrator must do after an attempt follows its line.
TEST(NightReport, NoticeUnderItsAttempt) {
    TAttemptRecord b = Failed("B", 19);
    b.Notice = QString::fromUtf8("La base n'est pas à sa place, elle est dans /srv/B/X.OLD");
    const QStringList lines = BuildNightReport("srv1", {b, Ok("A")}).Body.split("\r\n");
    EXPECT_TRUE(lines.value(2).startsWith("B : 19 "));
    // The notice takes index 3 and pushes A's line to 4.
    EXPECT_EQ(lines.value(3), "  -> " + b.Notice);
    EXPECT_TRUE(lines.value(4).startsWith("A : 0 "));
}

// A copy off the machine gets its own line, rclone's reason when it failed; a failed copy is mailed even
// when only errors are, with its log, though the attempt itself succeeded.
TEST(NightReport, OffsiteCopyLines) {
    // Only A and C have a copy outcome; B keeps the default and gets no copy line. The body
    // therefore runs A, its copy, B, C, its copy, at indexes 2 to 6.
    TAttemptRecord copied = Ok("A"), refused = Ok("C");
    copied.Copy = TCycleOutcome::TCopy::Done;
    copied.Copied = QStringList{"SAV_20261216_031500000.7z", "SAV_20261217_031500000.7z"};
    refused.Copy = TCycleOutcome::TCopy::Failed;
    refused.CopyReason = "Failed to create file system: dial tcp 127.0.0.1:22: connection refused";
    const TNightReport r = BuildNightReport("srv1", {copied, Ok("B"), refused});
    // A failed copy is counted apart: the three attempts still read as done without error.
    EXPECT_EQ(r.Subject,
              QString::fromUtf8(
                  "Quillon srv1 : 3 dossier(s) traité(s) sans erreur, 1 copie(s) externe(s) en échec"));
    const QStringList lines = r.Body.split("\r\n");
    EXPECT_EQ(lines.value(3), QString::fromUtf8("A : copie externe effectuée, 2 archive(s) envoyée(s)"));
    EXPECT_TRUE(lines.value(4).startsWith("B : 0 "));
    EXPECT_TRUE(lines.value(5).startsWith("C : 0 "));
    EXPECT_EQ(lines.value(6),
              QString::fromUtf8("C : copie externe en échec : Failed to create file system: dial "
                                "tcp 127.0.0.1:22: connection refused"));
    EXPECT_EQ(r.Attachments, QStringList{"/var/log/C.log"});

    TMailSettings mail;
    mail.URL = "smtp://127.0.0.1:25";
    mail.TO = QStringList{"admin@example.org"};
    // ENVOI keeps its default here, under which a good night is not mailed.
    EXPECT_FALSE(ShouldSendReport(mail, {copied}));
    EXPECT_TRUE(ShouldSendReport(mail, {copied, refused}));
}

// The journal's form is shorter than the mail's: no archive or service, and the duration in
// brackets.
TEST(NightReport, AttemptLineForTheJournal) {
    EXPECT_EQ(AttemptLine(Failed("B", 6)), "B : 6 Erreur lors du backup. (01:02:05)");
}

TEST(NightReport, WhenItIsSent) {
    TMailSettings mail;
    mail.URL = "smtp://127.0.0.1:25";
    mail.TO = QStringList{"admin@example.org"};
    // The cases below point to these lists, which must outlive the table.
    const std::vector<TAttemptRecord> clean{Ok("A")}, failing{Ok("A"), Failed("B", 6)};
    struct {
        TEnvoi envoi;
        const std::vector<TAttemptRecord>* records;
        bool sent;
    } cases[] = {
        {TEnvoi::Erreur, &clean, false},
        {TEnvoi::Erreur, &failing, true},
        {TEnvoi::Toujours, &clean, true},
    };
    for (const auto& c : cases) {
        mail.ENVOI = c.envoi;
        EXPECT_EQ(ShouldSendReport(mail, *c.records), c.sent) << int(c.envoi) << " " << c.records->size();
    }
    // With Toujours set, a refusal below can't come from ENVOI: the first is due to the empty
    // list, the second to the missing URL.
    mail.ENVOI = TEnvoi::Toujours;
    EXPECT_FALSE(ShouldSendReport(mail, {})); // no attempt, nothing to tell
    mail.URL.clear();
    EXPECT_FALSE(ShouldSendReport(mail, failing)); // not configured
}
