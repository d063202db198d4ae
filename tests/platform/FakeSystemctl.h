#pragma once

#include "TempDir.h"

#include <QStringList>

// Puts the fake systemctl first on PATH for the life of the object, with its units in a temporary folder.
class FakeSystemctl {
public:
    FakeSystemctl();
    ~FakeSystemctl();

    // A unit with its ActiveState, and optional files (start_result, exec, description, enabled...).
    void AddUnit(const QString& name, const QString& active, const QMap<QString, QString>& props = {});
    QString State(const QString& name) const;
    // The argument vectors of the calls so far.
    QList<QStringList> Calls() const;

private:
    TempDir FDir;
    QByteArray FOldPath;
    QByteArray FOldDir;
};
