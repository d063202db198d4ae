#pragma once

#include "ProgressWidgets.h"

#include <QString>

// The status bar's panels.
enum class TStatusPanel { DataBase = 0, Result = 1, Duration = 2, Clock = 3 };

// What the run control shows; the window implements it with its widgets.
class IRunView {
public:
    virtual ~IRunView() = default;
    virtual TProgressBar* StepBar() = 0; // pgEtapes
    virtual TLabel* StepLabel() = 0;     // lbl_EtapeActuelle
    virtual void ShowDossierEnCours(const QString& text) = 0;
    virtual void ShowEtapeActuelle(const QString& text) = 0;
    virtual void ShowNextDossier(const QString& text) = 0; // Label3
    virtual void ShowPlage(const QString& text) = 0;
    virtual void ShowEstimTotal(const QString& text) = 0;
    virtual void ShowTimeLeft(const QString& text) = 0;
    virtual void ShowStatus(TStatusPanel panel, const QString& text) = 0;
    virtual void SetBBREnabled(bool enabled) = 0;
    virtual void SetAutoMode() = 0; // BBR hidden and disabled, " - Mode Auto" in the title
    // lbl_EtapeActuelle, pgEtapes, lbl_Etape and lbl_EstimateTimeLeft.
    virtual void SetStepControlsVisible(bool visible) = 0;
    virtual void SetEstimation(bool visible, int maximum, int position) = 0; // pgEstimation
    virtual void SelectRow(int row) = 0;
    virtual void CloseWindow() = 0;
    // The standard error box (a line on standard output when headless).
    virtual void ShowError(const QString& text) = 0;
    // One line for the system journal about a finished attempt (standard output when headless).
    virtual void Journal(const QString& line) = 0;
    // A "WARNING" line on standard output, and also the error box when asked and there is a desktop.
    virtual void ShowWarning(const QString& text, bool inErrorBox) = 0;
};
