#pragma once

#include "CycleSettings.h"
#include "DossierTable.h"
#include "NightWindow.h"
#include "RegionalFormats.h"
#include "ReportSettings.h"

#include <QString>
#include <QStringList>

#include <vector>

// The administrator's password when the settings file gives none: files written before the key existed
// rely on it, and every attempt that uses it says so in its log.
inline constexpr const char* DefaultIBPassword = "tulipcrow";

// One dossier section: its row of the dossier table, and what its cycle gets.
struct TDossierSettings {
    TDossierRow Row;
    TCycleSettings Cycle; // all but PropertiesFile, looked up when the cycle is launched
};

// The settings file, read, checked and resolved in one go: what every part of the program takes from it.
struct TSettings {
    QString Path;
    double FDEBUT = 0;
    double FFIN = 0;
    QString PlageText; // "Plage des B/R : " + DEBUT + " - " + FIN
    // What a dossier gets for what its own section leaves out: [GENERAL] and [EXTERNE].
    TCycleSettings General;
    // The index of open journals in the state folder other runs on this file may have used; empty when
    // none. A dossier whose journal is open there keeps working with it (its Cycle.JournalIndex).
    QString EarlierJournalIndex;
    TReportSettings Report;
    std::vector<TDossierSettings> Dossiers; // in DOSSIER order
    // Each value not taken as written, naming the file, the section, the key and the value used instead;
    // repeated keys; passwords in a file that others may read.
    QStringList Warnings;
    // The sections that are skipped, though no section of the program's own: an administrator must see them.
    QStringList SkippedSections;

    const TDossierSettings* Dossier(const QString& name) const;
    std::vector<TDossierRow> Rows() const;
    TNightWindow Window() const { return {FDEBUT, FFIN}; }
    // Whether the restore points of the dossier of `row` are late (PointLate): the newest one that reached
    // the destination counts, or the newest taken without one.
    bool PointsLate(const TDossierRow& row, const QDateTime& now) const;
};

// Raises EConvertError when DEBUT or FIN is not a time, FIN absent included, and EIniFileException when the
// file cannot be read, or a password is given twice or its file cannot be read; the message names the file
// and the key. Under TSecrets::Skip the passwords are left empty and their files unread.
TSettings LoadSettings(const QString& path, const TFormatSettings& fs, TSecrets secrets = TSecrets::Read);
// The same from the file's content; `path` names it in the messages and is the file whose mode is checked.
TSettings LoadSettings(const TIniData& ini, const QString& path, const TFormatSettings& fs,
                       TSecrets secrets = TSecrets::Read);
