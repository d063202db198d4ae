/*
 * Parses INI text into lines kept with their line ends, finds values through hash indexes over
 * those lines, and turns the lines back into bytes in the encoding they came in. FromBytes() picks
 * the encoding, splits the text and calls Index(); lookups go through the maps it builds, and
 * WriteString() edits the lines and then rebuilds them. The free functions add the disk: a read
 * parses the file anew, while a write takes a lock, applies its values to fresh content, replaces
 * the file and looks for lines appended meanwhile.
 */
#include "IniFile.h"

#include "AtomicFile.h"
#include "Exception.h"
#include "FileLock.h"
#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace {

QString Decode(const QByteArray& bytes, QStringConverter::Encoding enc) {
    QStringDecoder dec(enc, QStringConverter::Flag::Stateless);
    return dec.decode(bytes);
}

bool IsValidUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes count as an error too, instead of
    // being held for a next call.
    QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = dec.decode(bytes); // hasError() is known only after decoding
    return !dec.hasError();
}

[[noreturn]] void ThrowUnreadable(const QString& path, const QFile& f) {
    throw EIniFileException(
        QStringLiteral("Impossible de lire le fichier de paramètres %1 : %2").arg(path, f.errorString()));
}

// The rest of an open file, up to its end as it is now.
QByteArray ReadRest(QFile& f, const QString& path) {
    // Reads until read() returns 0 instead of relying on a size taken beforehand, as the file may
    // grow. An error throws, so partial content is never returned as the whole.
    QByteArray bytes;
    char buf[65536];
    for (;;) {
        const qint64 n = f.read(buf, sizeof buf);
        if (n < 0)
            ThrowUnreadable(path, f);
        if (n == 0)
            return bytes;
        bytes.append(buf, n);
    }
}

// Opens the file as it is now and reads it whole; a missing file stays closed and reads as empty.
QByteArray OpenAndRead(QFile& f, const QString& path) {
    // IniWriteValues() passes the same QFile again: closing and reopening by name picks up a file
    // newly put at this path, where the old handle would go on reading the former one. On success
    // the file stays open for the caller.
    f.close();
    f.setFileName(path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        ThrowUnreadable(path, f);
    return ReadRest(f, path);
}

QByteArray ReadWhole(const QString& path) {
    QFile f;
    return OpenAndRead(f, path);
}

} // namespace

// FName may point into FShort of this same object, which is why copying is disabled. A result that
// outlives the object has to go through Fold().
TIniData::TFolded::TFolded(const QString& name) {
    // QChar::isSpace and toCaseFolded give these for ASCII; any other character takes Qt's own way.
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    qsizetype from = 0, to = name.size();
    while (from < to && blank(name[from].unicode()))
        ++from;
    while (to > from && blank(name[to - 1].unicode()))
        --to;
    // The length is taken after trimming, so a name of up to 64 characters fits whatever blanks
    // surround it.
    if (to - from <= qsizetype(std::size(FShort))) {
        qsizetype n = 0;
        for (qsizetype i = from; i < to; ++i) {
            const char16_t c = name[i].unicode();
            if (c >= 0x80) {
                // -1 marks a non-ASCII character: the short form is given up and the whole name is
                // folded by Qt below. An empty name ends with n = 0 and stays on the short path.
                n = -1;
                break;
            }
            FShort[n++] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c);
        }
        if (n >= 0) {
            // fromRawData() refers to FShort without copying it, which saves the allocation.
            FName = QString::fromRawData(FShort, n);
            return;
        }
    }
    FName = name.trimmed().toCaseFolded();
}

TIniData TIniData::FromBytes(const QByteArray& bytes) {
    TIniData ini;
    QString text;
    // The marks are tested before plain UTF-8, because bytes with a UTF-8 mark are valid UTF-8 as
    // well and would lose their mark on writing. An empty file falls to plain UTF-8.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        ini.FCodec = TCodec::Utf8Bom;
        text = Decode(bytes.mid(3), QStringConverter::Utf8);
    } else if (bytes.startsWith("\xFF\xFE")) {
        ini.FCodec = TCodec::Utf16LeBom;
        text = Decode(bytes.mid(2), QStringConverter::Utf16LE);
    } else if (IsValidUtf8(bytes)) {
        ini.FCodec = TCodec::Utf8;
        text = QString::fromUtf8(bytes);
    } else {
        // Latin-1 maps every byte to one character and back, so lines we do not touch stay byte for byte.
        ini.FCodec = TCodec::Latin1;
        text = QString::fromLatin1(bytes);
    }

    // Joining text and eol of all lines gives the decoded text back. "a\r\nb" becomes "a" with a
    // two-character end, then start = 1 + 2 = 3 and "b" with none. A text that ends in a line
    // break adds no empty line after it.
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype i = start;
        while (i < n && text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
            ++i;
        TLine line{text.mid(start, i - start), QString()};
        if (i < n) {
            // Literals: no allocation for each of the many lines.
            if (text[i] == QLatin1Char('\n'))
                line.eol = QStringLiteral("\n");
            else if (i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                line.eol = QStringLiteral("\r\n");
            else
                line.eol = QStringLiteral("\r");
        }
        const qsizetype eol = line.eol.size();
        ini.FLines.append(std::move(line));
        start = i + eol;
        if (eol == 0)
            break;
    }
    ini.Index();
    return ini;
}

TIniData TIniData::Load(const QString& path) {
    return FromBytes(ReadWhole(path));
}

// Rebuilds both maps from nothing. They hold positions in FLines and FSections, so they must be
// rebuilt after any insertion.
void TIniData::Index() {
    FSections.clear();
    FSectionIndex.clear();
    TSection* current = nullptr;
    for (int i = 0; i < FLines.size(); ++i) {
        const QString t = FLines[i].text.trimmed();
        if (t.isEmpty())
            continue;
        if (t.startsWith(QLatin1Char('['))) {
            const qsizetype close = t.indexOf(QLatin1Char(']'));
            TSection s;
            s.name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
            s.header = i;
            s.lastContent = i;
            FSections.append(s);
            // Taken again after each append, since growing the vector may move its elements.
            current = &FSections.last();
            continue;
        }
        if (!current)
            continue; // keys before the first section belong to none
        // Lines without "=" count as content too, so a key added later goes below them.
        current->lastContent = i;
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        // Skips a line with no "=" and one with nothing before it; t is trimmed, so a blank key
        // also gives 0.
        if (eq <= 0)
            continue;
        const QString key = Fold(t.left(eq));
        if (!current->keys.contains(key))
            current->keys.insert(key, i);
        else if (!current->repeated.contains(t.left(eq).trimmed(), Qt::CaseInsensitive))
            current->repeated.append(t.left(eq).trimmed());
    }
    // The first section of a name wins.
    for (int s = 0; s < FSections.size(); ++s) {
        const QString f = Fold(FSections[s].name);
        if (!FSectionIndex.contains(f))
            FSectionIndex.insert(f, s);
    }
}

// A missing section, a missing key and an empty value all read as an empty string. The line is cut
// at its first "=", as in Index(), so "a = b = c" gives "b = c".
QString TIniData::ReadString(const QString& section, const QString& key) const {
    const auto s = FSectionIndex.constFind(TFolded(section));
    if (s == FSectionIndex.constEnd())
        return QString();
    const TSection& sec = FSections[*s];
    const auto k = sec.keys.constFind(TFolded(key));
    if (k == sec.keys.constEnd())
        return QString();
    const QString& line = FLines[*k].text;
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

bool TIniData::SectionExists(const QString& section) const {
    return FSectionIndex.contains(TFolded(section));
}

QStringList TIniData::AllSections() const {
    QStringList names;
    for (const TSection& s : FSections)
        names.append(s.name);
    return names;
}

QStringList TIniData::RepeatedKeys(const QString& section) const {
    const auto s = FSectionIndex.constFind(TFolded(section));
    return s == FSectionIndex.constEnd() ? QStringList() : FSections[*s].repeated;
}

bool TIniData::IsEmpty() const {
    return std::all_of(FLines.cbegin(), FLines.cend(),
                       [](const TLine& l) { return l.text.trimmed().isEmpty(); });
}

QStringList TIniData::Sections() const {
    QStringList names;
    // A section is listed only when the index leads back to its own position, which holds for the
    // first of its name.
    for (int s = 0; s < FSections.size(); ++s)
        if (FSectionIndex.value(TFolded(FSections[s].name)) == s)
            names.append(FSections[s].name);
    return names;
}

// The first line end found stands for the file's style and is given to added lines; text without
// one gets "\n".
QString TIniData::DefaultEol() const {
    for (const TLine& l : FLines)
        if (!l.eol.isEmpty())
            return l.eol;
    return QStringLiteral("\n");
}

void TIniData::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString eol = DefaultEol();
    const auto s = FSectionIndex.constFind(TFolded(section));
    if (s == FSectionIndex.constEnd()) {
        // Without this, the new header would be glued to the end of an unterminated last line.
        if (!FLines.isEmpty() && FLines.last().eol.isEmpty())
            FLines.last().eol = eol;
        FLines.append({QLatin1Char('[') + section + QLatin1Char(']'), eol});
        FLines.append({key + QLatin1Char('=') + value, eol});
    } else {
        const TSection& sec = FSections[*s];
        const auto k = sec.keys.constFind(TFolded(key));
        if (k != sec.keys.constEnd()) {
            TLine& line = FLines[*k];
            const QString t = line.text.trimmed();
            // The key keeps its spelling and the line its end, but blanks around the key and the
            // old value go: "  Path = a" becomes "Path=b".
            line.text = t.left(t.indexOf(QLatin1Char('='))).trimmed() + QLatin1Char('=') + value;
        } else {
            // Inserting after the last non-blank line keeps the blank lines before the next
            // header. With [A], x=1, a blank line and [B] at 0 to 3, a new key of A goes in at 2.
            // In an empty section it follows the header.
            const int after = sec.lastContent;
            if (FLines[after].eol.isEmpty())
                FLines[after].eol = eol;
            FLines.insert(after + 1, {key + QLatin1Char('=') + value, eol});
        }
    }
    Index();
}

QByteArray TIniData::ToBytes() const {
    QString text;
    for (const TLine& l : FLines)
        text += l.text + l.eol;
    switch (FCodec) {
    case TCodec::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TCodec::Utf16LeBom: {
        // The encoder writes no byte-order mark by default, so it is put in front by hand.
        QStringEncoder enc(QStringConverter::Utf16LE);
        return QByteArray("\xFF\xFE") + QByteArray(enc.encode(text));
    }
    case TCodec::Latin1:
        return text.toLatin1();
    case TCodec::Utf8:
        break;
    }
    return text.toUtf8();
}

QString IniReadString(const QString& path, const QString& section, const QString& key) {
    return TIniData::Load(path).ReadString(section, key);
}

void IniWriteValues(const QString& path, const QString& section,
                    const QList<QPair<QString, QString>>& values) {
    std::string error;
    // Where no other account may write: one could otherwise hold the lock for good.
    quillon::platform::FileWriteLock lock(QFile::encodeName(path).toStdString(),
                                          QFile::encodeName(ProgramFolders(path).Locks).toStdString());
    if (!lock.Acquire(error))
        throw EIniFileException(QStringLiteral("Impossible de verrouiller le fichier de paramètres %1 : %2")
                                    .arg(path, QString::fromLocal8Bit(error.c_str())));

    // Parses afresh on each call, so values are applied to the content just read. They go in
    // order: the first may create the section that the next ones find, and a key given twice keeps
    // its last value.
    auto changed = [&](const QByteArray& bytes) {
        TIniData ini = TIniData::FromBytes(bytes);
        for (const auto& [key, value] : values)
            ini.WriteString(section, key, value);
        return ini.ToBytes();
    };

    // The lock holds back our own writers only: an administrator may write the file meanwhile. A change
    // made before the replace is seen by reading again just before it; lines appended to the old file
    // while it was being replaced are found on it afterwards, through the handle still open, and added to
    // the new one in one more round. Rounds end once appends pause for the time of one replace.
    QByteArray lateLines;
    for (;;) {
        QFile current;
        QByteArray bytes = OpenAndRead(current, path);
        QByteArray out = changed(bytes + lateLines);
        // Reads until two successive reads agree. `current` is reopened along with `bytes`, so the
        // handle and the content used for `out` belong together. lateLines is added each time,
        // because the file at the path does not hold those lines yet.
        for (QByteArray again = ReadWhole(path); again != bytes; again = ReadWhole(path)) {
            bytes = OpenAndRead(current, path);
            out = changed(bytes + lateLines);
        }
        if (!quillon::platform::ReplaceFileContents(QFile::encodeName(path).toStdString(), out.toStdString(),
                                                    error, quillon::platform::LinkRule::FollowTrusted))
            throw EIniFileException(
                QStringLiteral("Impossible d'écrire dans le fichier de paramètres %1 : %2")
                    .arg(path, QString::fromLocal8Bit(error.c_str())));
        // Only what was added after the content we wrote from counts: a file rewritten in place meanwhile
        // is not ours to splice.
        lateLines.clear();
        // A file that was missing at the start was never opened, so there is no old content to
        // look at and the write ends here.
        if (current.isOpen() && current.seek(0)) {
            const QByteArray old = ReadRest(current, path);
            // If 100 bytes were read and the old file now has 130 that begin with the same 100,
            // the last 30 are carried into the next round, which starts from the file just
            // written.
            if (old.size() > bytes.size() && old.startsWith(bytes))
                lateLines = old.mid(bytes.size());
        }
        if (lateLines.isEmpty())
            return;
    }
}

void IniWriteString(const QString& path, const QString& section, const QString& key, const QString& value) {
    IniWriteValues(path, section, {{key, value}});
}

void IniWriteInteger(const QString& path, const QString& section, const QString& key, qint32 value) {
    IniWriteString(path, section, key, QString::number(value));
}
