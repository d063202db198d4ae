#include "Exception.h"
#include "LoadSettings.h"
#include "TempDir.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QByteArray Example() {
    QFile f(QStringLiteral(QUILLON_EXAMPLE_SETTINGS));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << QUILLON_EXAMPLE_SETTINGS;
    return f.readAll();
}

// What an administrator does with the example: removes the ";" in front of the lines that match.
QByteArray Uncommented(const QByteArray& text, const QRegularExpression& wanted) {
    QByteArray out;
    for (const QByteArray& line : text.split('\n')) {
        const QString l = QString::fromUtf8(line);
        out += (wanted.match(l).hasMatch() ? line.mid(1) : line) + '\n';
    }
    return out;
}

// The file as the package installs it, readable by root only, and the password files it names beside it.
QString Installed(const TempDir& dir, const QByteArray& content) {
    for (const char* secret : {"ib.password", "backup.password", "mail.password"})
        QFile::setPermissions(dir.write(secret, "s3cret\n"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    dir.write("quillon.ini", content);
    const QString path = dir.file("quillon.ini");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

} // namespace

// The example settings file installed into /etc/quillon: as shipped it configures nothing, and the program
// says FIN is missing rather than running on guesses.
TEST(ExampleSettings, AsShippedItSaysWhatIsMissing) {
    TempDir dir;
    const QString path = Installed(dir, Example());
    try {
        LoadSettings(path, TFormatSettings::FromLocale(QLocale::c()));
        FAIL() << "the example loads as shipped";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  "Fichier de paramètres " + path + ", [GENERAL] FIN : '' n'est pas une heure correcte");
    }
}

// Uncommented, the example is a valid configuration under any regional settings and loads without a
// warning: with only the daily window, or with every setting it shows.
TEST(ExampleSettings, UncommentedItLoadsWithoutWarnings) {
    const struct {
        const char* lines;
        size_t dossiers;
        bool mail;
    } cases[] = {
        {R"(^;(\[GENERAL\]|DEBUT=|FIN=))", 0, false},
        {R"(^;(\[|[A-Za-z0-9_]+=))", 1, true},
    };
    for (const QLocale& locale : {QLocale(QLocale::French, QLocale::France), QLocale::c()}) {
        const TFormatSettings fs = TFormatSettings::FromLocale(locale);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.lines) + " " + locale.name().toStdString());
            TempDir dir;
            const TSettings s =
                LoadSettings(Installed(dir, Uncommented(Example(), QRegularExpression(c.lines))), fs);
            EXPECT_EQ(s.Warnings.join("\n").toStdString(), "");
            EXPECT_EQ(s.SkippedSections.join("\n").toStdString(), "");
            EXPECT_NEAR(s.FDEBUT, 20.0 / 24, 1e-9);
            EXPECT_NEAR(s.FFIN, 6.0 / 24, 1e-9);

            ASSERT_EQ(s.Dossiers.size(), c.dossiers);
            for (const TDossierSettings& d : s.Dossiers) {
                EXPECT_FALSE(d.Row.IBFILE.isEmpty());
                EXPECT_FALSE(d.Row.TAVOSERVICE.isEmpty());
                EXPECT_EQ(d.Row.LASTRESULT, -1);
            }
            EXPECT_EQ(s.Report.Mail.Enabled(), c.mail);
            EXPECT_EQ(s.Report.Mail.PASSWORD, c.mail ? "s3cret" : "");
            EXPECT_EQ(s.General.BACKUP_PASSWORD, c.mail ? "s3cret" : "");
            EXPECT_EQ(s.General.Offsite.Enabled(), c.mail);
        }
    }
}
