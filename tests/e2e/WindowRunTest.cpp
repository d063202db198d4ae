#include "Dossiers.h"
#include "RunningClock.h"
#include "TFrm_MainBackup.h"
#include "TRestoreDialog.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using quillon::platform::HandleStream;

namespace {

// The real window, off screen, with the clock starting at `hour` today.
class WindowRun : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FIREBIRD();
        dossiers.Create();
    }

    std::unique_ptr<TFrm_MainBackup> Open(const QStringList& arguments, int hour) {
        TRunControl::TOptions options;
        options.SettingsPath = dossiers.ini;
        options.Formats = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
        Clock::setInstance(std::make_unique<TRunningClock>(QDateTime(QDate::currentDate(), QTime(hour, 0))));
        options.StdStream = &pump;
        auto window = std::make_unique<TFrm_MainBackup>(arguments, options);
        window->show();
        return window;
    }
    void TearDown() override { Clock::setInstance(nullptr); }
    QString Text(QWidget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }

    TDossiers dossiers;
    TStdStream pump{HandleStream::FromNative(-1), HandleStream::FromNative(-1), HandleStream::FromNative(-1)};
};

} // namespace

// Unattended before noon: A, B and C one after the other, B failing, then the program closes by itself.
TEST_F(WindowRun, UnattendedMorningProcessesEveryDossierThenCloses) {
    auto window = Open({"quillon", "AUTO"}, 10);
    EXPECT_TRUE(window->windowTitle().startsWith("Backup/Restore Bravik - Version TAVO  - Mode Auto - "));
    EXPECT_FALSE(window->findChild<QPushButton*>("BBR")->isVisible());
    EXPECT_EQ(Text(*window, "Label3"), "Prochain Dossier : A");

    // Every replace of the settings file is seen (the temporary file's move out keeps the kernel from
    // merging two moves in): one at each launch (LAST), one at each end (the whole history of the
    // attempt at once, so that a kill cannot leave LASTRESULT without its TIME and LASTOK).
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch,
                                  QFile::encodeName(QFileInfo(dossiers.ini).absolutePath()).constData(),
                                  IN_MOVED_TO | IN_MOVED_FROM),
              0);
    // The first dossier starts once the event loop runs, without waiting for the first tick.
    ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); }, 240000)) << "the program did not close";
    int replaces = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (char* e = events; e < events + n;
             e += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(e)->len)
            replaces += (reinterpret_cast<inotify_event*>(e)->mask & IN_MOVED_TO) &&
                        QFileInfo(dossiers.ini).fileName() == reinterpret_cast<inotify_event*>(e)->name;
    ::close(watch);
    EXPECT_EQ(replaces, 6);

    EXPECT_EQ(dossiers.Stopped(), (QStringList{"tavo-a", "tavo-c"})); // A, then B (no service), then C
    for (const char* ok : {"A", "C"}) {
        EXPECT_EQ(dossiers.Key(ok, "LASTRESULT"), "0") << ok;
        EXPECT_FALSE(dossiers.Key(ok, "LAST").isEmpty()) << ok;
        EXPECT_FALSE(dossiers.Key(ok, "TIME").isEmpty()) << ok;
        EXPECT_FALSE(dossiers.Key(ok, "LASTOK").isEmpty()) << ok;
        EXPECT_EQ(dossiers.Archives(ok), 1) << ok;
    }
    EXPECT_EQ(dossiers.Key("B", "LASTRESULT"), "15");
    EXPECT_FALSE(dossiers.Key("B", "LAST").isEmpty());
    EXPECT_TRUE(dossiers.Key("B", "TIME").isEmpty());
    EXPECT_EQ(dossiers.systemctl.State("tavo-a"), "active");
    EXPECT_EQ(Text(*window, "StatusPanel1"), QString::fromUtf8("OK : Terminé"));
    EXPECT_EQ(Text(*window, "lbl_DossierEncours"), "Dossier en cours : Aucun");
    // Each attempt's log is kept beside the settings file, without the password.
    const QDir logs(QFileInfo(dossiers.ini).absolutePath() + "/logs/A");
    ASSERT_EQ(logs.entryList({"*.log"}).size(), 1);
    QFile log(logs.filePath(logs.entryList({"*.log"})[0]));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    EXPECT_TRUE(text.contains("Restauration de la base"));
    EXPECT_FALSE(text.contains(fbtest::Password().toUtf8()));
}

// In the afternoon the day's work ends with the empty answer: the program stays.
TEST_F(WindowRun, UnattendedAfternoonStaysOpen) {
    auto window = Open({"quillon", "AUTO"}, 13);
    ASSERT_TRUE(WaitUntil(
        [&] { return window->Control().FCanClose() && !dossiers.Key("C", "LASTRESULT").isEmpty(); }, 240000));
    ServeEvents(200);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Text(*window, "Label3"), "Prochain Dossier : ");
    window->Control().tAutoTimer(); // nothing more to start
    EXPECT_TRUE(window->Control().FCanClose());
    window->close();
    EXPECT_FALSE(window->isVisible());
}

// By hand: the window refuses to close during an attempt; suspension ends the chain after the attempt
// under way, and the start button still starts exactly one dossier.
TEST_F(WindowRun, ManualCloseRefusedAndSuspension) {
    auto window = Open({"quillon", "auto"}, 21); // lower case: not unattended
    auto* bbr = window->findChild<QPushButton*>("BBR");
    auto* suspend = window->findChild<QPushButton*>("BSuspend");
    ASSERT_TRUE(bbr->isVisible());
    bbr->click();
    EXPECT_FALSE(bbr->isEnabled());
    window->close();
    EXPECT_TRUE(window->isVisible()); // refused while A runs
    suspend->click();
    EXPECT_EQ(suspend->text(), "Suspendu");
    ASSERT_TRUE(WaitUntil([&] { return window->Control().FCanClose(); }, 240000));
    EXPECT_EQ(dossiers.Key("A", "LASTRESULT"), "0");
    EXPECT_TRUE(dossiers.Key("B", "LAST").isEmpty()); // no chaining

    bbr->click(); // B, which fails at once, and nothing after it
    ASSERT_TRUE(WaitUntil(
        [&] { return window->Control().FCanClose() && !dossiers.Key("B", "LASTRESULT").isEmpty(); }, 60000));
    EXPECT_EQ(dossiers.Key("B", "LASTRESULT"), "15");
    EXPECT_TRUE(dossiers.Key("C", "LAST").isEmpty());
    EXPECT_TRUE(Text(*window, "StatusPanel1").startsWith("Erreur : Erreur le Fichier .ib"));
    window->close();
    EXPECT_FALSE(window->isVisible());
}

// Every grid header shows its whole text, in the window's font, at the designed width or wider.
TEST(WindowGrid, HeadersFitTheirText) {
    TempDir dir;
    TRunControl::TOptions options;
    options.SettingsPath = dir.write("quillon.ini", "[GENERAL]\nFIN=06:00\n");
    options.Formats = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    TStdStream pump{HandleStream::FromNative(-1), HandleStream::FromNative(-1), HandleStream::FromNative(-1)};
    options.StdStream = &pump;
    TFrm_MainBackup window({"quillon"}, options);
    window.show();
    auto* grid = window.findChild<QTableView*>("DBGrid1");
    QHeaderView* header = grid->horizontalHeader();
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < TDossierTableModel::ColumnCount; ++c) {
        const QString title = grid->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(title) + margins) << c;
        EXPECT_GE(header->sectionSize(c), TDossierTableModel::ColumnWidth(c)) << c;
    }
}

// The restore dialog offers the dossier's restore points after its archives: a point chosen is asked for
// by its minute, as RESTORE --point takes it, and the confirmation names the point, not an archive.
TEST(RestoreDialog, OffersRestorePoints) {
    TArchiveEntry night;
    night.Path = "/b/A/SAV_20261218_021000000.7z";
    night.Date = QDateTime(QDate(2026, 12, 18), QTime(2, 10));
    night.Size = 4096;
    const auto point = [](TArchiveKind kind, QTime time, const char* file) {
        TKnownArchive p;
        p.Name.Kind = kind;
        p.Name.Time = QDateTime(QDate(2026, 12, 18), time);
        if (kind == TArchiveKind::PointChange)
            p.Name.Base = QDateTime(QDate(2026, 12, 18), QTime(7, 0, 5));
        p.FileName = file;
        p.Local = QString("/b/A/") + file;
        p.Size = 1024;
        return p;
    };
    TempDir dir;
    const QString database = dir.write("VELMORA.GDB", "db");
    TRestoreDialog dialog(nullptr, "A", database, {night},
                          {point(TArchiveKind::PointChange, QTime(10, 56, 26), "PT1_b.7z"),
                           point(TArchiveKind::PointFull, QTime(7, 0, 5), "PT0_a.7z")},
                          TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France)));
    auto* list = dialog.findChild<QTableWidget*>("archives");
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->currentRow(), 0) << "the archive RESTORE would take comes first";
    EXPECT_EQ(dialog.Archive(), night.Path);
    EXPECT_FALSE(dialog.Moment().isValid());
    EXPECT_EQ(list->item(1, 0)->text(), "18/12/2026 10:56:26");
    EXPECT_EQ(list->item(1, 2)->text(),
              QString::fromUtf8(
                  "point de restauration (changements depuis le point complet du 18/12/2026 07:00:05)"));
    EXPECT_EQ(list->item(2, 2)->text(), "point de restauration complet");

    list->selectRow(1);
    EXPECT_EQ(dialog.Archive(), "");
    EXPECT_EQ(dialog.Moment(), QDateTime(QDate(2026, 12, 18), QTime(10, 56)));
    dialog.accept();
    auto* confirm = dialog.findChild<QMessageBox*>("RestoreConfirmation");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->text().contains("du point de restauration du 18/12/2026 10:56:26"))
        << confirm->text().toStdString();
    EXPECT_TRUE(confirm->text().contains("/b/A/PT1_b.7z")) << confirm->text().toStdString();
    confirm->button(QMessageBox::No)->click();
}

// The dossier's menu, the archive dialog and the confirmation lead to a restore shown like an attempt;
// none is offered while a cycle runs. The same menu runs the dossier's restore drill alone, recorded in its
// history, the window idle afterwards rather than going on with the other dossiers.
TEST_F(WindowRun, RestoreAndDrillFromTheDossierMenu) {
    // The drill's scratch under a folder only root may change, readable by all as /var/lib is.
    TempDir scratch;
    ASSERT_TRUE(QFile::setPermissions(scratch.path(), QFileDevice::Permissions(0x7755)));
    dossiers.Rewrite(
        [&](QString& text) { text += "[EXERCICE]\nDOSSIER_TRAVAIL=" + scratch.file("exercice") + "\n"; });
    auto window = Open({"quillon"}, 10);
    auto* grid = window->findChild<QTableView*>("DBGrid1");
    const int a = window->Control().Table().IndexOf("A");
    const QString database = dossiers.dir.file("A/VELMORA.GDB");

    window->Control().BBRClick(); // A, then B and C
    window->RestoreFromArchive(a);
    EXPECT_EQ(window->findChild<QDialog*>("RestoreDialog"), nullptr) << "offered during a cycle";
    ASSERT_TRUE(WaitUntil([&] { return window->Control().FCanClose(); }, 240000));
    ASSERT_EQ(dossiers.Key("A", "LASTRESULT"), "0");
    const fbtest::TRows archived = fbtest::ReadRows(database);
    fbtest::Execute(database, "DELETE FROM T WHERE ID > 10");

    emit grid->customContextMenuRequested(grid->visualRect(grid->model()->index(a, 0)).center());
    QMenu* menu = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (menu = window->findChild<QMenu*>("DossierMenu")) != nullptr; }));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().first()->text(), "Restaurer une archive…");
    EXPECT_EQ(menu->actions().last()->text(), "Exercice de restauration");
    menu->actions().first()->trigger();
    menu->close();

    auto* dialog = window->findChild<QDialog*>("RestoreDialog");
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QTableWidget*>("archives");
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_TRUE(list->item(0, 0)->toolTip().endsWith(".7z"));
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("replace")->isChecked());
    dialog->accept();
    auto* confirm = window->findChild<QMessageBox*>("RestoreConfirmation");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->text().contains(database)) << confirm->text().toStdString();
    EXPECT_TRUE(confirm->text().contains("VELMORA_AVANT_RESTAURATION_")) << confirm->text().toStdString();
    confirm->button(QMessageBox::Yes)->click();

    ASSERT_TRUE(WaitUntil([&] { return !window->Control().FCanClose(); }));
    ASSERT_TRUE(WaitUntil([&] { return window->Control().FCanClose(); }, 240000));
    EXPECT_EQ(window->findChild<QLabel*>("StatusPanel1")->text(), "Restauration effectuée correctement.");
    EXPECT_EQ(fbtest::ReadRows(database), archived);
    EXPECT_FALSE(fbtest::ReadHeader(database).shutdown);
    EXPECT_EQ(dossiers.systemctl.State("tavo-a"), "active");
    EXPECT_EQ(
        QDir(dossiers.dir.file("A")).entryList({"VELMORA_AVANT_RESTAURATION_*.GDB"}, QDir::Files).size(), 1);
    const QStringList logs =
        QDir(window->Control().LogFolder("A")).entryList({"*_restauration.log"}, QDir::Files);
    EXPECT_EQ(logs.size(), 1);

    const qsizetype before = dossiers.systemctl.Calls().size();
    emit grid->customContextMenuRequested(grid->visualRect(grid->model()->index(a, 0)).center());
    ASSERT_TRUE(WaitUntil([&] { return (menu = window->findChild<QMenu*>("DossierMenu")) != nullptr; }));
    menu->actions().last()->trigger();
    menu->close();
    ASSERT_TRUE(WaitUntil([&] { return !window->Control().FCanClose(); }));
    ASSERT_TRUE(WaitUntil([&] { return window->Control().FCanClose(); }, 240000));
    EXPECT_EQ(window->findChild<QLabel*>("StatusPanel1")->text(), "Exercice de restauration réussi.");
    EXPECT_EQ(dossiers.Key("A", "LASTEXERCICERESULT"), "0");
    EXPECT_EQ(dossiers.systemctl.Calls().size(), before) << "the drill touched a service";
    EXPECT_EQ(dossiers.Key("C", "LASTRESULT"), "0") << "C was not left as the night left it";
    EXPECT_TRUE(window->findChild<QPushButton*>("BBR")->isEnabled());
}
