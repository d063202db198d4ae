#pragma once

#include "RestoreCommand.h"

#include <QDialog>

class QLineEdit;
class QRadioButton;
class QTableWidget;

// The choice of an archive or a restore point of one dossier and of where it goes: in place of the
// dossier's database, or into another file. Accepted only once a replacement was confirmed.
class TRestoreDialog : public QDialog {
public:
    // `database` resolved; `points` after the archives, newest first; dates written as `formats` writes them
    // in the dossier table.
    TRestoreDialog(QWidget* parent, const QString& dossier, const QString& database,
                   std::vector<TArchiveEntry> archives, std::vector<TKnownArchive> points,
                   const TFormatSettings& formats);

    // The archive chosen; empty when it is a restore point.
    QString Archive() const;
    // The minute of the restore point chosen, as `RESTORE --point` takes it; invalid for an archive.
    QDateTime Moment() const;
    // Empty when the database is replaced.
    QString Target() const;
    // Where the replaced database will be kept, as the confirmation said.
    QString KeptDataBase() const { return FKept; }
    // The operator confirmed an archive of another database.
    bool AcceptOtherSource() const { return FAcceptOther; }

    void accept() override;

private:
    QString FDossier;
    QString FDataBase;
    std::vector<TArchiveEntry> FArchives;
    std::vector<TKnownArchive> FPoints;
    // The restore point of the row chosen; none for an archive's.
    const TKnownArchive* ChosenPoint() const;
    QTableWidget* FList;
    QRadioButton* FReplace;
    QRadioButton* FElsewhere;
    QLineEdit* FTarget;
    QString FKept;
    bool FAcceptOther = false;
};
