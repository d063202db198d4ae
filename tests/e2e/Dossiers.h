#pragma once

#include "FakeSystemctl.h"
#include "FirebirdTestServer.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <functional>

// A settings file with dossiers A, B and C: A and C with a database and a running TAVO service, B with
// a database file that does not exist. The window is open all day.
struct TDossiers {
    fbtest::DatabaseDir dir;
    FakeSystemctl systemctl;
    QString ini;

    void Create(const QString& extraGeneral = {}) {
        for (const char* d : {"A", "B", "C"}) {
            QDir(dir.path()).mkpath(d);
            QFile::setPermissions(dir.file(d), QFileDevice::Permissions(0x7777));
        }
        fbtest::CreateDatabase(dir.file("A/VELMORA.GDB"), 50);
        fbtest::CreateDatabase(dir.file("C/VELMORA.GDB"), 70);
        systemctl.AddUnit("tavo-a", "active");
        systemctl.AddUnit("tavo-c", "active");
        fbtest::UseSettings(dir.path(), "DEBUT=00:00\nFIN=00:00\nBACKUP_DIR=" +
                                            dir.file("archives/<DOSSIER>") + "\n" + extraGeneral);
        ini = qEnvironmentVariable("QUILLON_INI");
        QFile f(ini);
        f.open(QIODevice::Append);
        f.write(("[C]\nIBFILE=" + dir.file("C/VELMORA.GDB") + "\nTAVOSERVICE=tavo-c\n" +
                 "[A]\nIBFILE=" + dir.file("A/VELMORA.GDB") + "\nTAVOSERVICE=tavo-a\n" +
                 "[B]\nIBFILE=" + dir.file("B/VELMORA.GDB") + "\nTAVOSERVICE=tavo-b\n")
                    .toUtf8());
    }
    // Dossier A alone, its archives encrypted with `archivePassword` and its metrics in quillon.prom;
    // `sections` follow it in the file.
    void CreateA(const QString& archivePassword, const QString& sections) {
        Create("BACKUP_MAX=3\nBACKUP_PASSWORD=" + archivePassword +
               "\nMETRICS_FILE=" + dir.file("quillon.prom") + "\n");
        QFile f(ini);
        f.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(f.readAll());
        f.close();
        for (const char* d : {"B", "C"})
            text.remove(QRegularExpression(QStringLiteral("\\[%1\\]\n[^\\[]*").arg(QLatin1String(d))));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write((text + sections).toUtf8());
    }
    // The settings file's text changed by `change`.
    void Rewrite(const std::function<void(QString&)>& change) const {
        QFile f(ini);
        f.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(f.readAll());
        f.close();
        change(text);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.toUtf8());
    }
    QString Key(const QString& dossier, const QString& key) const {
        return TIniData::Load(ini).ReadString(dossier, key);
    }
    // The services in the order the cycles stopped them.
    QStringList Stopped() const {
        QStringList stopped;
        for (const QStringList& call : systemctl.Calls())
            if (call.value(0) == "stop")
                stopped << call.last();
        return stopped;
    }
    int Archives(const QString& dossier) const {
        return int(QDir(dir.file("archives/" + dossier)).entryList({"*.7z"}, QDir::Files).size());
    }
};
