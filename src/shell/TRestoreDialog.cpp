/*
 * Lets the operator pick an archive or restore point of one dossier and where to restore it, then
 * checks that choice before the dialog can close as accepted. The constructor fills one table with
 * the archives first and the restore points after them, and the getters turn the current row back
 * into an entry of one list or the other, so row order and list order must stay in step. The
 * checks sit in the overridden accept(), which ends by calling QDialog::accept() directly for
 * another file, or from the answer to a confirmation box when the database is to be replaced.
 */
#include "TRestoreDialog.h"

#include "ArchiveRestore.h"
#include "Clock.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

// The vector parameters are moved into the members, so the body must read FArchives and FPoints
// and not the emptied parameters.
TRestoreDialog::TRestoreDialog(QWidget* parent, const QString& dossier, const QString& database,
                               std::vector<TArchiveEntry> archives, std::vector<TKnownArchive> points,
                               const TFormatSettings& formats)
    : QDialog(parent), FDossier(dossier), FDataBase(database), FArchives(std::move(archives)),
      FPoints(std::move(points)) {
    setObjectName(QStringLiteral("RestoreDialog"));
    setWindowTitle(QStringLiteral("Restaurer une archive - %1").arg(dossier));
    resize(520, 360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel((FPoints.empty() ? QStringLiteral("Archives du dossier %1 :")
                                    : QStringLiteral("Archives et points de restauration du dossier %1 :"))
                       .arg(dossier),
                   this));

    // Row numbers double as indexes: with 3 archives and 2 points, rows 0 to 2 are FArchives[0..2]
    // and rows 3 and 4 are FPoints[0..1]. Sorting the table or inserting rows would make Archive()
    // and ChosenPoint() return the wrong entry.
    FList = new QTableWidget(int(FArchives.size() + FPoints.size()), 3, this);
    FList->setObjectName(QStringLiteral("archives"));
    FList->setHorizontalHeaderLabels(
        {QStringLiteral("Date"), QStringLiteral("Taille"), QStringLiteral("Base")});
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setSelectionMode(QAbstractItemView::SingleSelection);
    FList->verticalHeader()->hide();
    FList->horizontalHeader()->setStretchLastSection(true);
    int newest = -1;
    // The preselected row is found by comparing paths. If none matches, newest stays -1 and row 0
    // is selected, which is a restore point when there are no archives.
    const QString chosen = NewestDossierArchive(FArchives);
    for (int i = 0; i < int(FArchives.size()); ++i) {
        const TArchiveEntry& a = FArchives[size_t(i)];
        const QStringList texts = ArchiveRowTexts(a, formats);
        for (int column = 0; column < int(texts.size()); ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            item->setToolTip(a.Path);
            FList->setItem(i, column, item);
        }
        if (a.Path == chosen)
            newest = i;
    }
    for (int i = 0; i < int(FPoints.size()); ++i) {
        const TKnownArchive& p = FPoints[size_t(i)];
        const QStringList texts = PointRowTexts(p, formats);
        for (int column = 0; column < int(texts.size()); ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            item->setToolTip(p.Local);
            FList->setItem(int(FArchives.size()) + i, column, item);
        }
    }
    FList->resizeColumnToContents(0);
    FList->resizeColumnToContents(1);
    // The one the command line would take.
    if (FList->rowCount() > 0)
        FList->selectRow(newest >= 0 ? newest : 0);
    layout->addWidget(FList);

    // Both radio buttons have the dialog as parent, so Qt makes them exclusive. Replacement is
    // checked at the start, which is why the target field and the browse button begin disabled.
    FReplace = new QRadioButton(QStringLiteral("remplacer la base"), this);
    FReplace->setObjectName(QStringLiteral("replace"));
    FReplace->setToolTip(database);
    FReplace->setChecked(true);
    layout->addWidget(FReplace);
    auto* elsewhere = new QHBoxLayout;
    FElsewhere = new QRadioButton(QStringLiteral("dans un autre fichier…"), this);
    FElsewhere->setObjectName(QStringLiteral("elsewhere"));
    FTarget = new QLineEdit(this);
    FTarget->setObjectName(QStringLiteral("target"));
    FTarget->setEnabled(false);
    auto* browse = new QPushButton(QStringLiteral("…"), this);
    browse->setEnabled(false);
    elsewhere->addWidget(FElsewhere);
    elsewhere->addWidget(FTarget, 1);
    elsewhere->addWidget(browse);
    layout->addLayout(elsewhere);
    connect(FElsewhere, &QRadioButton::toggled, this, [this, browse](bool on) {
        FTarget->setEnabled(on);
        browse->setEnabled(on);
    });
    // The file dialog doesn't ask about overwriting because accept() refuses a file that exists.
    // Cancelling it returns an empty name, and the text already in the field is then kept.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Restaurer dans"),
                                                          QFileInfo(FDataBase).absolutePath(), QString(),
                                                          nullptr, QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty())
            FTarget->setText(file);
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Restaurer"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    // accept is virtual, so this connection reaches the override below and its checks, not the
    // base version.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Gives an empty path both when no row is current (-1) and when the row lies past the archives, so
// callers need ChosenPoint() to tell the two apart.
QString TRestoreDialog::Archive() const {
    const int row = FList->currentRow();
    return row >= 0 && row < int(FArchives.size()) ? FArchives[size_t(row)].Path : QString();
}

// The subtraction is done in signed numbers: with 3 archives, row 4 gives point 1, row 1 gives -2
// and no current row gives -4, the last two ending in null. Unsigned sizes would wrap around
// instead. The pointer leads into FPoints and is valid only as long as the dialog.
const TKnownArchive* TRestoreDialog::ChosenPoint() const {
    const qsizetype row = qsizetype(FList->currentRow()) - qsizetype(FArchives.size());
    return row >= 0 && row < qsizetype(FPoints.size()) ? &FPoints[size_t(row)] : nullptr;
}

QDateTime TRestoreDialog::Moment() const {
    const TKnownArchive* point = ChosenPoint();
    if (!point)
        return {};
    // Seconds are dropped, so a point taken at 21:14:37 gives 21:14:00.
    const QDateTime t = point->Name.Time;
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
}

// Trimmed, so a field holding only spaces counts as empty and accept() asks for a file.
QString TRestoreDialog::Target() const {
    return FElsewhere->isChecked() ? FTarget->text().trimmed() : QString();
}

// Each refusal returns without calling the base class, which leaves the dialog open with the
// operator's choices intact.
void TRestoreDialog::accept() {
    const TKnownArchive* point = ChosenPoint();
    if (Archive().isEmpty() && !point) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("Choisissez une archive."));
        return;
    }
    // What the operator reads: the archive's path, or the restore point's time and file.
    const QString source =
        point ? QStringLiteral("du point de restauration du %1\n(%2)")
                    .arg(point->Name.Time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), point->Local)
              : QStringLiteral("de l'archive\n") + Archive();
    // Another dossier's data in place of this one's only when the operator says so; the points listed are
    // the dossier's own.
    FAcceptOther = false;
    // The index is in range here: without a point, the check above let through only a row with an
    // archive path. FAcceptOther was cleared first because an earlier attempt may have set it for
    // another row before being abandoned.
    if (!point && FArchives[size_t(FList->currentRow())].Owner == TArchiveOwner::Other) {
        const TArchiveEntry& archive = FArchives[size_t(FList->currentRow())];
        if (QMessageBox::question(
                this, windowTitle(),
                QStringLiteral("L'archive %1 contient la base %2, pas celle du dossier (%3).\n\n"
                               "La restaurer quand même ?")
                    .arg(archive.Path, archive.Source, FDataBase),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        FAcceptOther = true;
    }
    // A restore into another file touches nothing that exists, so it closes the dialog without the
    // confirmation below.
    if (FElsewhere->isChecked()) {
        if (Target().isEmpty()) {
            QMessageBox::information(this, windowTitle(), QStringLiteral("Choisissez le fichier à créer."));
            return;
        }
        if (QFileInfo::exists(Target())) {
            QMessageBox::information(
                this, windowTitle(),
                QStringLiteral("%1 existe déjà : la restauration ne remplace pas un fichier.").arg(Target()));
            return;
        }
        return QDialog::accept();
    }
    // The operator reads which file goes and where it stays before anything is done.
    FKept = QFileInfo::exists(FDataBase)
                ? KeptDataBaseName(FDataBase, TKeptDataBase::BeforeRestore, Clock::currentDateTime())
                : QString();
    auto* confirm = new QMessageBox(
        QMessageBox::Question, windowTitle(),
        FKept.isEmpty() ? QStringLiteral("La base %1 sera créée depuis la restauration %2.\n\nContinuer ?")
                              .arg(FDataBase, source)
                        : QStringLiteral("La base %1 sera remplacée par la restauration %2.\n\n"
                                         "La base actuelle sera gardée sous :\n%3\n\nContinuer ?")
                              .arg(FDataBase, source, FKept),
        QMessageBox::Yes | QMessageBox::No, this);
    confirm->setObjectName(QStringLiteral("RestoreConfirmation"));
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    confirm->button(QMessageBox::Yes)->setText(QStringLiteral("Remplacer"));
    confirm->button(QMessageBox::No)->setText(QStringLiteral("Annuler"));
    confirm->setDefaultButton(QMessageBox::No);
    // QDialog::accept() is named explicitly because a plain accept() would run this override again
    // and ask once more. Any other answer leaves the dialog open.
    connect(confirm, &QMessageBox::finished, this, [this, confirm] {
        if (confirm->clickedButton() == confirm->button(QMessageBox::Yes))
            QDialog::accept();
    });
    // open() returns at once, so accept() ends before the operator has answered, and the dialog
    // closes only from the handler connected above.
    confirm->open();
}
