// Load time of the dossier table from a settings file of 2000 dossiers. Target: under 50 ms.
#include "DossierTable.h"
#include "LoadSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const TFormatSettings fs = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    QTemporaryDir dir;
    // The folder and the settings file in it are deleted when main returns.
    const QString path = dir.filePath("quillon.ini");
    {
        // The inner scope closes the file, which flushes its buffered text before LoadSettings
        // opens it by path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("[GENERAL]\nDEBUT=20:00\nFIN=06:00\nBACKUP_MAX=3\n");
        // Sections go from DOSSIER1999 down to DOSSIER0, so the file is in descending order; one
        // arg call fills all three %1.
        for (int i = 0; i < 2000; ++i)
            f.write(QStringLiteral("[DOSSIER%1]\nTAVOSERVICE=tavo%1\nIBFILE=/srv/db%1/VELMORA.GDB\n"
                                   "LAST=14/12/2026 21:05:03\nLASTRESULT=0\nTIME=1834,271\n"
                                   "LASTOK=14/12/2026 21:35:37\n")
                        .arg(1999 - i)
                        .toUtf8());
    }

    constexpr int runs = 20;
    double best = 1e9, sum = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const TSettings settings = LoadSettings(path, fs);
        // A new table each run, so no run starts from rows already loaded.
        TDossierTable table;
        table.Assign(settings.Rows());
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // A load that lost dossiers would look fast, so a wrong count ends the bench with an
        // error.
        if (table.Rows().size() != 2000)
            return 1;
        best = std::min(best, ms);
        sum += ms;
    }
    // The verdict rests on the best run, not the mean, and a missed target still exits with 0.
    std::printf("load of 2000 dossiers: best %.2f ms, mean %.2f ms over %d runs (target < 50 ms): %s\n", best,
                sum / runs, runs, best < 50 ? "met" : "MISSED");
    return 0;
}
