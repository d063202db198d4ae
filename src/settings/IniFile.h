#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// A settings file in the profile (INI) format, parsed once. Sections and keys are found without regard to
// case, the first one of a name wins, a value is what follows the first "=" with the blanks around it
// removed. Writing keeps every other line as it was, with its line end, the byte-order mark and the
// encoding of the file.
class TIniData {
public:
    // A missing file reads as empty; a file that exists but cannot be read raises EIniFileException.
    static TIniData Load(const QString& path);
    static TIniData FromBytes(const QByteArray& bytes);

    QString ReadString(const QString& section, const QString& key) const;
    bool SectionExists(const QString& section) const;
    // Section names in file order; a name repeated later in the file is listed once.
    QStringList Sections() const;
    // Every section header in file order, repeats included.
    QStringList AllSections() const;
    // Keys given more than once in the section (its first of that name), in file order.
    QStringList RepeatedKeys(const QString& section) const;
    // No line but blank ones.
    bool IsEmpty() const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    QByteArray ToBytes() const;

private:
    enum class TCodec { Utf8, Utf8Bom, Utf16LeBom, Latin1 };
    struct TLine {
        QString text;
        QString eol;
    };
    struct TSection {
        QString name;
        int header = -1;
        int lastContent = -1;     // last non-blank line of the section
        QHash<QString, int> keys; // folded key -> line of its first occurrence
        QStringList repeated;
    };

    void Index();
    QString DefaultEol() const;
    // A name as the indexes hold it: trimmed and case folded. A lookup keeps a short ASCII name on the
    // stack: reading the keys of thousands of dossiers is where loading the settings spends its time.
    class TFolded {
    public:
        explicit TFolded(const QString& name);
        TFolded(const TFolded&) = delete;
        TFolded& operator=(const TFolded&) = delete;
        operator const QString&() const { return FName; }

    private:
        QChar FShort[64];
        QString FName;
    };
    // An owned copy: the folded name may point into the stack.
    static QString Fold(const QString& s) {
        const TFolded folded(s);
        const QString& name = folded;
        return QString(name.constData(), name.size());
    }

    TCodec FCodec = TCodec::Utf8;
    QVector<TLine> FLines;
    QVector<TSection> FSections;
    QHash<QString, int> FSectionIndex; // folded name -> first section
};

// Single-value access: each call opens the file, reads or writes one value and closes it again.
// Writes replace the file atomically and raise EIniFileException when it cannot be written.
QString IniReadString(const QString& path, const QString& section, const QString& key);
// Sets every key of `values` in `section` in one replace of the file, so that a write killed part way leaves
// all of them or none. Writers of the file wait for each other; a change made to the file by someone else
// while it is being written is kept.
void IniWriteValues(const QString& path, const QString& section,
                    const QList<QPair<QString, QString>>& values);
void IniWriteString(const QString& path, const QString& section, const QString& key, const QString& value);
void IniWriteInteger(const QString& path, const QString& section, const QString& key, qint32 value);
