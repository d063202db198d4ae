/*
 * Gives a test its own folder with helpers to write and read files by name, reporting a folder or
 * file that cannot be created as a test failure.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A temporary folder that tests write into, removed at the end of the test.
class TempDir {
public:
    TempDir() { EXPECT_TRUE(FDir.isValid()); }
    QString path() const { return FDir.path(); }
    QString file(const QString& name) const { return QDir(FDir.path()).filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return f.fileName();
    }
    // A file that cannot be opened reads as empty, just like an empty one.
    QByteArray read(const QString& name) const {
        QFile f(file(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }

private:
    QTemporaryDir FDir;
};
