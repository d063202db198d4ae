/*
 * Builds the main window by hand at fixed coordinates and acts as the view that the run control
 * writes to. User actions go from the widgets to FControl, which starts the work; its results come
 * back through the Show and Set methods, and step progress through two small adapters around Qt
 * widgets. The widgets and adapters must exist before the control, and FormCreate comes last
 * because it drives them all. Without a desktop, messages become lines on standard output instead
 * of boxes. Restoring an archive and reading a log each open a dialog that does not block the
 * caller.
 */
#include "TFrm_MainBackup.h"

#include "ArchiveRestore.h"
#include "ConsoleLine.h"
#include "FileVersion.h"
#include "RunRules.h"
#include "TRestoreDialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Gives a QProgressBar the TProgressBar interface. Step and maximum are kept here because the busy
// style overwrites the bar's own range, and leaving that style must bring the maximum back.
class TBarAdapter : public TProgressBar {
public:
    explicit TBarAdapter(QProgressBar* bar) : FBar(bar) {}
    void SetStyle(TProgressBarStyle style) override {
        // Qt shows a bar as busy when its range is 0..0; any other style restores 0..FMax.
        if (style == pbstMarquee)
            FBar->setRange(0, 0);
        else
            FBar->setRange(0, FMax);
    }
    void SetPosition(int position) override { FBar->setValue(position); }
    void SetStep(int step) override { FStep = step; }
    void SetMax(int max) override {
        FMax = max;
        // A range of 0..0 means the bar is busy: the new maximum is then only remembered, since
        // setting it now would end the busy display. SetStyle applies it later.
        if (FBar->maximum() != 0 || FBar->minimum() != 0)
            FBar->setMaximum(max);
    }
    void SetHint(const QString& hint) override { FBar->setToolTip(hint); }
    void SetShowHint(bool) override {}
    void StepIt() override {
        const int next = FBar->value() + FStep;
        // A step beyond the maximum starts the bar again from zero: with maximum 100 and step 30,
        // a bar at 90 goes to 0, while one at 70 reaches 100.
        FBar->setValue(next > FMax ? 0 : next);
    }
    int Max() const override { return FMax; }

private:
    QProgressBar* FBar;
    int FStep = 1;
    int FMax = 100;
};

class TLabelAdapter : public TLabel {
public:
    explicit TLabelAdapter(QLabel* label) : FLabel(label) {}
    void SetCaption(const QString& caption) override { FLabel->setText(caption); }
    // Paints at once instead of waiting for the event loop, so the caption shows even if the
    // caller stays busy.
    void Repaint() override { FLabel->repaint(); }

private:
    QLabel* FLabel;
};

// Qt's "offscreen" platform has nobody to answer a modal box, which would wait for ever; the
// message methods ask here first.
bool Headless() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

// The parent owns the label. No layout manages it, so it takes the size of its first text; callers
// whose text will grow fix a larger size afterwards.
QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x, y);
    l->adjustSize();
    return l;
}

} // namespace

// On a desktop this returns only once the box is dismissed; headless, it writes one line and
// returns immediately.
void ShowErrorBox(QWidget* parent, const QString& title, const QString& text) {
    if (Headless()) {
        SayLine(title + QStringLiteral(" : ") + text);
        return;
    }
    QMessageBox::critical(parent, title, text);
}

TFrm_MainBackup::TFrm_MainBackup(const QStringList& arguments, TRunControl::TOptions options) {
    setObjectName(QStringLiteral("Frm_MainBackup"));
    setWindowTitle(QStringLiteral("Backup/Restore Bravik - Version TAVO "));
    // The heights below add up to this size: the grid starts at 228 and is 218 high, the status
    // bar follows at 446 with 25, which makes 471. Changing one means moving the others.
    setFixedSize(795, 471);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(3, 3, 789, 222);
    auto* group = new QGroupBox(QStringLiteral("Base actuellement en cours"), panel);
    group->setObjectName(QStringLiteral("GroupBox1"));
    group->setGeometry(0, 0, 789, 91);
    lbl_DossierEncours = Label(group, "lbl_DossierEncours", DossierEnCoursAucun, 12, 24);
    lbl_DossierEncours->setFixedWidth(390);
    lbl_DossierEncours->setFixedHeight(64);
    lbl_DossierEncours->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbl_Etape = Label(group, "lbl_Etape", QStringLiteral("Etape :"), 416, 24);
    pgEtapes = new QProgressBar(group);
    pgEtapes->setObjectName(QStringLiteral("pgEtapes"));
    pgEtapes->setGeometry(464, 24, 297, 13);
    pgEtapes->setTextVisible(false);
    lbl_EtapeActuelle = Label(group, "lbl_EtapeActuelle", QStringLiteral("Etape Actuelle..."), 464, 39);
    lbl_EtapeActuelle->setFixedSize(297, 13);
    lbl_EtapeActuelle->setAlignment(Qt::AlignCenter);
    lbl_EstimateTimeLeft =
        Label(group, "lbl_EstimateTimeLeft", QStringLiteral("Estimation du temps restant :  00:00"), 586, 65);
    pgEstimation = new QProgressBar(group);
    pgEstimation->setObjectName(QStringLiteral("pgEstimation"));
    pgEstimation->setGeometry(2, 84, 785, 5);
    pgEstimation->setTextVisible(false);
    pgEstimation->hide();

    Label3 = Label(panel, "Label3", QStringLiteral("Prochain Dossier :"), 12, 112);
    Label3->setFixedWidth(700);
    BSuspend = new QPushButton(QStringLiteral("Suspendre"), panel);
    BSuspend->setObjectName(QStringLiteral("BSuspend"));
    BSuspend->setGeometry(320, 137, 113, 25);
    BSuspend->setCheckable(true);
    BBR = new QPushButton(QStringLiteral("Backup Restore BRAVIK"), panel);
    BBR->setObjectName(QStringLiteral("BBR"));
    BBR->setGeometry(498, 137, 145, 25);
    BBR->setIcon(style()->standardIcon(QStyle::SP_VistaShield));
    lbl_Plage = Label(panel, "lbl_Plage", QStringLiteral("Plage de B/R :"), 12, 192);
    lbl_Plage->setFixedWidth(400);
    lbl_EstimTotal =
        Label(panel, "lbl_EstimTotal", QStringLiteral("Estimation du temps total :  00:00"), 399, 192);
    lbl_EstimTotal->setFixedWidth(385);
    lbl_EstimTotal->setAlignment(Qt::AlignRight);

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setGeometry(0, 228, 795, 218);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->verticalHeader()->hide();

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setGeometry(0, 446, 795, 25);
    status->setSizeGripEnabled(false);
    // Same order as TStatusPanel, whose values ShowStatus uses as indexes into FPanels. The widths
    // total 780, within the bar's 795.
    const int widths[4] = {350, 320, 60, 50};
    for (int i = 0; i < 4; ++i) {
        FPanels[i] = new QLabel(status);
        FPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        FPanels[i]->setFixedWidth(widths[i]);
        status->addWidget(FPanels[i]);
    }

    // Made before the control, which receives this window as its view and gets these adapters
    // through StepBar and StepLabel.
    FStepBar = std::make_unique<TBarAdapter>(pgEtapes);
    FStepLabel = std::make_unique<TLabelAdapter>(lbl_EtapeActuelle);
    FControl = std::make_unique<TRunControl>(*this, std::move(options));
    // The model belongs to the control, so the grid can only be connected now; the header widths
    // measured below depend on it.
    DBGrid1->setModel(FControl->Model());
    // Each column at least as wide as its header needs in the window's font.
    for (int c = 0; c < TDossierTableModel::ColumnCount; ++c)
        DBGrid1->setColumnWidth(
            c, std::max(TDossierTableModel::ColumnWidth(c), DBGrid1->horizontalHeader()->sectionSizeHint(c)));

    connect(BBR, &QPushButton::clicked, this, [this] { FControl->BBRClick(); });
    // Reacts to the checked state rather than to the click, so caption and suspension stay in step
    // even if code toggles the button.
    connect(BSuspend, &QPushButton::toggled, this, [this](bool down) {
        BSuspend->setText(down ? QStringLiteral("Suspendu") : QStringLiteral("Suspendre"));
        FControl->BSuspendClick(down);
    });
    connect(DBGrid1, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { ShowLatestLog(index.row()); });
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBGrid1, &QTableView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = DBGrid1->indexAt(pos).row();
        // The click fell below the last row, where there is no dossier to act on.
        if (row < 0)
            return;
        DBGrid1->selectRow(row);
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("DossierMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Restaurer une archive…"), this,
                        [this, row] { RestoreFromArchive(row); });
        menu->addAction(QStringLiteral("Exercice de restauration"), this,
                        [this, row] { FControl->StartDrillOf(row); });
        // popup returns at once, so the menu must live on the heap and deletes itself when closed.
        // The position comes in viewport coordinates, hence the mapping from the viewport and not
        // from the grid.
        menu->popup(DBGrid1->viewport()->mapToGlobal(pos));
    });

    // Centred on the screen at first show.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Runs once everything is built and connected, since it shows settings, errors and the mode
    // through this window. The version is added after it, behind any suffix that SetAutoMode has
    // put in the title.
    FControl->FormCreate(arguments);
    setWindowTitle(windowTitle() + QStringLiteral(" - ") +
                   QString::fromStdString(quillon::platform::ProgramVersionText()));
}

TFrm_MainBackup::~TFrm_MainBackup() = default;

TProgressBar* TFrm_MainBackup::StepBar() {
    return FStepBar.get();
}
TLabel* TFrm_MainBackup::StepLabel() {
    return FStepLabel.get();
}

void TFrm_MainBackup::ShowStatus(TStatusPanel panel, const QString& text) {
    FPanels[static_cast<int>(panel)]->setText(text);
}

void TFrm_MainBackup::SetAutoMode() {
    BBR->setEnabled(false);
    BBR->hide();
    // Appends to the current title, so a second call would repeat the suffix.
    setWindowTitle(windowTitle() + QStringLiteral(" - Mode Auto"));
}

void TFrm_MainBackup::SetStepControlsVisible(bool visible) {
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QWidget* w : {static_cast<QWidget*>(lbl_EtapeActuelle), static_cast<QWidget*>(pgEtapes),
                       static_cast<QWidget*>(lbl_Etape), static_cast<QWidget*>(lbl_EstimateTimeLeft)})
        w->setVisible(visible);
}

void TFrm_MainBackup::SetEstimation(bool visible, int maximum, int position) {
    // A range of 0..0 would make a Qt bar busy: with no known duration the bar stays empty.
    pgEstimation->setRange(0, std::max(maximum, 1));
    // The range is set first because QProgressBar ignores a value outside it. With maximum 0 and
    // position 12, the range is 0..1 and the value 0.
    pgEstimation->setValue(maximum > 0 ? position : 0);
    pgEstimation->setVisible(visible);
}

void TFrm_MainBackup::SelectRow(int row) {
    DBGrid1->selectRow(row);
}

void TFrm_MainBackup::ShowError(const QString& text) {
    ShowErrorBox(this, windowTitle(), text);
}

void TFrm_MainBackup::Journal(const QString& line) {
    // On a desktop the line is dropped here; only a headless run writes it.
    if (Headless())
        SayLine(line);
}

void TFrm_MainBackup::ShowWarning(const QString& text, bool inErrorBox) {
    // Written in both modes, so standard output keeps the warning even when a box shows it too.
    SayLine(QStringLiteral("WARNING ") + text);
    if (inErrorBox && !Headless())
        QMessageBox::warning(this, windowTitle(), text);
}

void TFrm_MainBackup::closeEvent(QCloseEvent* event) {
    // The control alone decides: while its flag is down, a close request is dropped and the window
    // stays, so the running worker keeps its view.
    if (FControl->FCanClose())
        event->accept();
    else
        event->ignore(); // an attempt is under way
}

// Works in two stages: the archives are listed and the dialog opened, then the restore starts from
// the accepted handler, after this method has returned. What was checked in the first stage may
// have changed by the second.
void TFrm_MainBackup::RestoreFromArchive(int row) {
    if (row < 0 || row >= int(FControl->Table().Rows().size()))
        return;
    if (!FControl->FCanClose()) {
        ShowError(QStringLiteral("Un traitement est en cours : la restauration attendra sa fin."));
        return;
    }
    const TDossierSettings settings = FControl->DossierAt(row);
    const TDossierRow& dossier = settings.Row;
    std::vector<TArchiveEntry> archives;
    std::vector<TKnownArchive> points;
    // Listing the archives may fail; the error is shown and no dialog opens.
    try {
        archives = DossierArchives(dossier, settings.Cycle);
        points = DossierLocalPoints(settings.Cycle);
    } catch (const Exception& e) {
        ShowError(e.Message());
        return;
    }
    auto* dialog = new TRestoreDialog(this, dossier.DOSSIER, settings.Cycle.DataBase, std::move(archives),
                                      std::move(points), FControl->Formats());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dossier is captured by value: the settings it refers to are local and gone by the time
    // the dialog is accepted.
    connect(dialog, &QDialog::accepted, this, [this, dialog, dossier] {
        // Looked up again by name, because the table may have been reloaded while the dialog was
        // open and the old row number could point to another dossier. One that has disappeared
        // ends the request silently.
        const int now = FControl->Table().IndexOf(dossier.DOSSIER);
        if (now < 0)
            return;
        TRestoreRequest request;
        request.Archive = dialog->Archive();
        request.Moment = dialog->Moment();
        request.Target = dialog->Target();
        request.KeptDataBase = dialog->KeptDataBase();
        request.AcceptOtherSource = dialog->AcceptOtherSource();
        // An attempt may have started since the dialog opened; StartRestore checks this itself and
        // refuses.
        FControl->StartRestore(now, std::move(request));
    });
    dialog->open();
}

// Only reads files, so it is allowed while an attempt runs; the text is a snapshot and does not
// follow a log still being written.
void TFrm_MainBackup::ShowLatestLog(int row) {
    if (row < 0 || row >= int(FControl->Table().Rows().size()))
        return;
    const QString dossier = FControl->Table().Rows()[size_t(row)].DOSSIER;
    const QDir folder(FControl->LogFolder(dossier));
    // Reverse name order puts the latest log first only as long as the file names sort by date. A
    // folder that does not exist gives an empty list, hence the "Aucun journal" text.
    const QStringList logs =
        folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name | QDir::Reversed);
    QString text = QStringLiteral("Aucun journal pour le dossier %1.").arg(dossier);
    if (!logs.isEmpty()) {
        QFile f(folder.filePath(logs.first()));
        // A log that cannot be opened is explained in the dialog itself, in place of its content.
        text = f.open(QIODevice::ReadOnly)
                   ? QString::fromLocal8Bit(f.readAll())
                   : QStringLiteral("Impossible de lire %1 : %2").arg(f.fileName(), f.errorString());
    }
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Journal - %1").arg(dossier));
    dialog->resize(760, 420);
    auto* view = new QPlainTextEdit(text, dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(view);
    // Not modal: several logs can stay open side by side, each dialog deleting itself when closed.
    dialog->show();
}
