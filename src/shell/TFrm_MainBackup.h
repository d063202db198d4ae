#pragma once

#include "RunControl.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QWidget>

#include <memory>

// The main window: it shows what the run control decides and hands it the operator's clicks.
class TFrm_MainBackup : public QWidget, public IRunView {
public:
    TFrm_MainBackup(const QStringList& arguments, TRunControl::TOptions options);
    ~TFrm_MainBackup() override;

    TRunControl& Control() { return *FControl; }
    // A close request that waits for the attempt under way (SIGTERM).
    void RequestStop() { FControl->RequestStop(); }

    TProgressBar* StepBar() override;
    TLabel* StepLabel() override;
    void ShowDossierEnCours(const QString& text) override { lbl_DossierEncours->setText(text); }
    void ShowEtapeActuelle(const QString& text) override { lbl_EtapeActuelle->setText(text); }
    void ShowNextDossier(const QString& text) override { Label3->setText(text); }
    void ShowPlage(const QString& text) override { lbl_Plage->setText(text); }
    void ShowEstimTotal(const QString& text) override { lbl_EstimTotal->setText(text); }
    void ShowTimeLeft(const QString& text) override { lbl_EstimateTimeLeft->setText(text); }
    void ShowStatus(TStatusPanel panel, const QString& text) override;
    void SetBBREnabled(bool enabled) override { BBR->setEnabled(enabled); }
    void SetAutoMode() override;
    void SetStepControlsVisible(bool visible) override;
    void SetEstimation(bool visible, int maximum, int position) override;
    void SelectRow(int row) override;
    void CloseWindow() override { close(); }
    void ShowError(const QString& text) override;
    void Journal(const QString& line) override;
    void ShowWarning(const QString& text, bool inErrorBox) override;

    // Opens the latest saved log of the dossier of `row`, read-only.
    void ShowLatestLog(int row);
    // The dossier's archives to choose from, then the restore run like an attempt.
    void RestoreFromArchive(int row);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* lbl_DossierEncours;
    QLabel* lbl_Etape;
    QProgressBar* pgEtapes;
    QLabel* lbl_EtapeActuelle;
    QLabel* lbl_EstimateTimeLeft;
    QProgressBar* pgEstimation;
    QLabel* Label3;
    QPushButton* BSuspend;
    QPushButton* BBR;
    QLabel* lbl_Plage;
    QLabel* lbl_EstimTotal;
    QTableView* DBGrid1;
    QLabel* FPanels[4];
    std::unique_ptr<TProgressBar> FStepBar;
    std::unique_ptr<TLabel> FStepLabel;
    std::unique_ptr<TRunControl> FControl;
};

// The standard error box, or a line on standard output when the window is off screen.
void ShowErrorBox(QWidget* parent, const QString& title, const QString& text);
