/*
 * Stands in for systemctl: units are folders of small files under a temporary directory that the
 * environment names, and the calls made are read back from a log there.
 */
#include "FakeSystemctl.h"

FakeSystemctl::FakeSystemctl() : FOldPath(qgetenv("PATH")), FOldDir(qgetenv("FAKE_SYSTEMCTL_DIR")) {
    QDir(FDir.path()).mkpath("units");
    qputenv("PATH", QByteArray(FAKE_SYSTEMCTL_BIN_DIR) + ":" + FOldPath);
    qputenv("FAKE_SYSTEMCTL_DIR", QFile::encodeName(FDir.path()));
}

FakeSystemctl::~FakeSystemctl() {
    // Runs before FDir is destroyed, so the environment stops naming the folder while it still
    // exists.
    qputenv("PATH", FOldPath);
    qputenv("FAKE_SYSTEMCTL_DIR", FOldDir);
}

void FakeSystemctl::AddUnit(const QString& name, const QString& active, const QMap<QString, QString>& props) {
    const QString unit = "units/" + name + ".service";
    QDir(FDir.path()).mkpath(unit);
    FDir.write(unit + "/active", active.toUtf8());
    for (auto it = props.begin(); it != props.end(); ++it)
        FDir.write(unit + "/" + it.key(), it.value().toUtf8());
}

QString FakeSystemctl::State(const QString& name) const {
    return QString::fromUtf8(FDir.read("units/" + name + ".service/active")).trimmed();
}

QList<QStringList> FakeSystemctl::Calls() const {
    QList<QStringList> calls;
    for (const QString& line : QString::fromUtf8(FDir.read("calls.log")).split('\n')) {
        // CALL opens a vector and each ARG line adds to it: CALL, ARG stop, ARG -- gives {stop,
        // --}.
        if (line == "CALL")
            calls.append(QStringList());
        else if (line.startsWith("ARG ") && !calls.isEmpty())
            calls.last() << line.mid(4);
    }
    return calls;
}
