#include "DossierTable.h"
#include "Exception.h"
#include "OffsiteCopy.h"
#include "ReportSettings.h"
#include "Settings.h"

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

} // namespace

// The example settings file installed into /etc/quillon: as shipped it configures nothing, and the program
// says FIN is missing rather than running on guesses.
TEST(ExampleSettings, AsShippedItSaysWhatIsMissing) {
    const TIniData ini = TIniData::FromBytes(Example());
    try {
        LoadGeneralSettings(ini, TFormatSettings::FromLocale(QLocale::c()));
        FAIL() << "the example loads as shipped";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "'' n'est pas une heure correcte");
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
            const TIniData ini = TIniData::FromBytes(Uncommented(Example(), QRegularExpression(c.lines)));
            const TGeneralSettings general = LoadGeneralSettings(ini, fs);
            EXPECT_EQ(general.Warnings.join("\n").toStdString(), "");
            EXPECT_NEAR(general.FDEBUT, 20.0 / 24, 1e-9);
            EXPECT_NEAR(general.FFIN, 6.0 / 24, 1e-9);

            TDossierTable table;
            QStringList warnings;
            table.LoadDossiers(ini, general.FGENERAL_BACKUP_Compression_7Z,
                               general.FGENERAL_BACKUP_WITH_OLD_IB, fs, &warnings);
            EXPECT_EQ(warnings.join("\n").toStdString(), "");
            ASSERT_EQ(table.Rows().size(), c.dossiers);
            for (const TDossierRow& row : table.Rows()) {
                EXPECT_FALSE(row.IBFILE.isEmpty());
                EXPECT_FALSE(row.TAVOSERVICE.isEmpty());
                EXPECT_EQ(row.LASTRESULT, -1);
            }

            const TReportSettings report = LoadReportSettings(ini);
            EXPECT_EQ(report.Mail.Enabled(), c.mail);
            const TOffsiteSettings offsite = LoadOffsiteSettings(ini, general.FBACKUP_MAX);
            EXPECT_EQ(offsite.Enabled(), c.mail);
            EXPECT_EQ(SharedDestinationError(offsite.DESTINATION, general.FBACKUP_DIR).toStdString(), "");
        }
    }
}
