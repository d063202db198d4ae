#pragma once

#include "RunControl.h"

// The view of a run without a desktop (a timer, a boot service): nothing to draw, only the lines a person
// must read, on standard output for the system journal. Closing ends the event loop.
class TConsoleView : public IRunView {
public:
    TProgressBar* StepBar() override { return nullptr; }
    TLabel* StepLabel() override { return nullptr; }
    void ShowDossierEnCours(const QString&) override {}
    void ShowEtapeActuelle(const QString&) override {}
    void ShowNextDossier(const QString&) override {}
    void ShowPlage(const QString&) override {}
    void ShowEstimTotal(const QString&) override {}
    void ShowTimeLeft(const QString&) override {}
    void ShowStatus(TStatusPanel, const QString&) override {}
    void SetBBREnabled(bool) override {}
    void SetAutoMode() override {}
    void SetStepControlsVisible(bool) override {}
    void SetEstimation(bool, int, int) override {}
    void SelectRow(int) override {}
    void CloseWindow() override;
    void ShowError(const QString& text) override;
    void Journal(const QString& line) override;
    void ShowWarning(const QString& text, bool inErrorBox) override;
};
