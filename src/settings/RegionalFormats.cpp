/*
 * Turns dates, times and numbers into text and back, following a TFormatSettings that FromLocale
 * builds from a locale. Times of day are milliseconds since midnight while they are parsed and
 * fractions of a day for the callers. FixedStrToDateTime tries the fixed pattern, then the
 * regional form, then ISO 8601, and the first valid result wins. The two History writers check
 * their text by reading it back with that same function, so a change to the reading order also
 * changes what they write.
 */
#include "RegionalFormats.h"

#include "Clock.h"
#include "Exception.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

constexpr qint64 MsPerDay = 86400000;

// Letters are format codes and quoted text is literal, so the first other character is the
// separator: "dd/MM/yyyy" gives '/'. A format such as "HH 'h' mm" has none outside its quotes and
// gets the fallback.
QChar FirstSeparator(const QString& format, QChar fallback) {
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && !c.isLetter() && !c.isSpace())
            return c;
    }
    return fallback;
}

// Qt's long time formats end with a time-zone token ("t"); a stored time must not carry one.
QString WithoutTimeZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    // Dropping the token leaves its blank behind: "HH:mm:ss t" becomes "HH:mm:ss " and then
    // "HH:mm:ss". Runs of inner blanks also shrink to one plain space.
    return out.simplified();
}

// A two-digit year pattern would not read back a century: always write four digits.
QString WithFourDigitYear(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        if (!quoted && c == QLatin1Char('y')) {
            while (i < format.size() && format[i] == QLatin1Char('y'))
                ++i;
            out += QStringLiteral("yyyy");
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

[[noreturn]] void BadTime(const QString& text) {
    throw EConvertError(QStringLiteral("'%1' n'est pas une heure correcte").arg(text));
}

[[noreturn]] void BadDateTime(const QString& text) {
    throw EConvertError(QStringLiteral("'%1' ne correspond pas à une date et une heure correctes").arg(text));
}

bool AllDigits(const QString& s) {
    // Nine digits at most, so the toInt calls that follow cannot overflow: 999999999 fits in an
    // int. An empty piece, such as the middle of "20::15", is refused too.
    if (s.isEmpty() || s.size() > 9)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Returns milliseconds since midnight, or -1 when the text is not a time.
qint64 ParseTime(QString s, const TFormatSettings& fs) {
    s = s.trimmed();
    int ampm = 0; // 1 = AM, 2 = PM
    const QString markers[][2] = {{fs.Locale.amText(), fs.Locale.pmText()},
                                  {QStringLiteral("AM"), QStringLiteral("PM")}};
    // The locale's own markers come first, then the English ones; once one is found, ampm is set
    // and the remaining tests are skipped, so at most one marker is removed.
    for (const auto& pair : markers) {
        for (int k = 0; k < 2 && ampm == 0; ++k) {
            const QString& m = pair[k];
            // Every text ends with the empty string: a locale without markers would turn each time
            // into an AM one.
            if (m.isEmpty())
                continue;
            if (s.endsWith(m, Qt::CaseInsensitive)) {
                s.chop(m.size());
                ampm = k + 1;
            } else if (s.startsWith(m, Qt::CaseInsensitive)) {
                s.remove(0, m.size());
                ampm = k + 1;
            }
        }
    }
    s = s.trimmed();
    // ':' is always understood, whatever the regional separator (a file edited by hand, another locale).
    if (fs.TimeSeparator != QLatin1Char(':'))
        s.replace(QLatin1Char(':'), fs.TimeSeparator);
    QStringList parts = s.split(fs.TimeSeparator);
    // Milliseconds may also follow the seconds after the decimal separator.
    if (parts.size() == 3 && parts[2].contains(fs.DecimalSeparator)) {
        // With '.' as the time separator the milliseconds are already a fourth part, so only
        // three-part texts come here: "1:02:03,250" gives 1, 2, 3 and 250.
        const QStringList sec = parts[2].split(fs.DecimalSeparator);
        if (sec.size() != 2)
            return -1;
        parts[2] = sec[0];
        parts.append(sec[1]);
    }
    if (parts.isEmpty() || parts.size() > 4)
        return -1;
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        const QString p = parts[i].trimmed();
        if (!AllDigits(p))
            return -1;
        v[i] = p.toInt();
    }
    int h = v[0];
    if (ampm != 0) {
        if (h < 1 || h > 12)
            return -1;
        // 12 counts as 0 before the half day is added: 12 AM is 0, 12 PM is 12 and 1 PM is 13.
        h = h % 12 + (ampm == 2 ? 12 : 0);
    }
    if (h > 23 || v[1] > 59 || v[2] > 59 || v[3] > 999)
        return -1;
    return ((qint64(h) * 60 + v[1]) * 60 + v[2]) * 1000 + v[3];
}

// Order of day, month and year in the short date format: indices 0 = day, 1 = month, 2 = year.
std::array<int, 3> DateOrder(const QString& format) {
    std::array<int, 3> order{0, 1, 2};
    int n = 0;
    bool seen[3] = {false, false, false};
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        int idx = c == QLatin1Char('d') ? 0 : c == QLatin1Char('M') ? 1 : c == QLatin1Char('y') ? 2 : -1;
        // Only a field's first letter counts, so "dd" is one day; "M/d/yyyy" gives 1, 0, 2.
        if (idx >= 0 && !seen[idx] && n < 3) {
            seen[idx] = true;
            order[n++] = idx;
        }
    }
    return n == 3 ? order : std::array<int, 3>{0, 1, 2};
}

int ExpandYear(const QString& text, int value) {
    // The written length decides, not the value: "0024" stays the year 24, "24" is expanded.
    if (text.size() > 2)
        return value;
    // Two-digit years fall within fifty years either side of today.
    const int current = Clock::currentDate().year();
    // With 2025 as the current year the range is 1975 to 2074: 80 gives 2080, past the end, so
    // 1980, while 74 stays 2074.
    int year = current / 100 * 100 + value;
    if (year < current - 50)
        year += 100;
    else if (year > current + 49)
        year -= 100;
    return year;
}

QString Pad2(int v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

} // namespace

TFormatSettings TFormatSettings::FromLocale(const QLocale& locale) {
    TFormatSettings fs;
    fs.Locale = locale;
    fs.ShortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    // A short date with month or day names (the C locale's "d MMM yyyy") would not read back: use digits.
    if (fs.ShortDateFormat.contains(QLatin1String("MMM")) ||
        fs.ShortDateFormat.contains(QLatin1String("ddd")))
        fs.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    fs.LongTimeFormat = WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    // Taken from the formats as just adjusted, not from the locale's: the separators must be those
    // found in text written with these formats.
    fs.DateSeparator = FirstSeparator(fs.ShortDateFormat, QLatin1Char('/'));
    fs.TimeSeparator = FirstSeparator(fs.LongTimeFormat, QLatin1Char(':'));
    const QString dp = locale.decimalPoint();
    fs.DecimalSeparator = dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
    return fs;
}

double TimeOfDay(const QTime& t) {
    return double(t.msecsSinceStartOfDay()) / double(MsPerDay);
}

double TimeOfDay(const QDateTime& dt) {
    return TimeOfDay(dt.time());
}

double StrToTime(const QString& text, const TFormatSettings& fs) {
    qint64 ms = ParseTime(text, fs);
    if (ms < 0) {
        // The long time format with its words ("20 h 00 min 00 s").
        const QTime t = fs.Locale.toTime(text.trimmed(), fs.LongTimeFormat);
        if (!t.isValid())
            BadTime(text);
        ms = t.msecsSinceStartOfDay();
    }
    return double(ms) / double(MsPerDay);
}

QString TimeToStr(double time, const TFormatSettings& fs) {
    // Whole days are dropped, and floor keeps the rest positive: 1.75 and -0.25 both give 0.75, so
    // 18:00.
    const double frac = time - std::floor(time);
    // A fraction just under 1 can round to 86400000, which is no valid QTime; it is held at the
    // last millisecond of the day.
    const qint64 ms = std::min<qint64>(std::llround(frac * double(MsPerDay)), MsPerDay - 1);
    return fs.Locale.toString(QTime::fromMSecsSinceStartOfDay(int(ms)), fs.LongTimeFormat);
}

QDateTime StrToDateTime(const QString& text, const TFormatSettings& fs) {
    const QString s = text.trimmed();
    // The first blank parts date from time. A date such as "5. 3. 2024" is cut to "5." and refused
    // here; ParseRegional then tries Qt's parser on it.
    const qsizetype blank = s.indexOf(QLatin1Char(' '));
    const QString datePart = blank < 0 ? s : s.left(blank);
    const QString timePart = blank < 0 ? QString() : s.mid(blank + 1).trimmed();

    const QStringList parts = datePart.split(fs.DateSeparator);
    if (parts.size() < 2 || parts.size() > 3)
        BadDateTime(text);
    for (const QString& p : parts)
        if (!AllDigits(p))
            BadDateTime(text);

    const auto order = DateOrder(fs.ShortDateFormat);
    int dmy[3] = {0, 0, Clock::currentDate().year()};
    QString yearText;
    int next = 0;
    // The parts are taken in the format's order: under "M/d/yyyy", "3/5/2024" puts 3 in the month
    // and 5 in the day.
    for (int idx : order) {
        if (idx == 2 && parts.size() == 2)
            continue; // day and month only: the current year
        if (next >= parts.size())
            break;
        dmy[idx] = parts[next].toInt();
        if (idx == 2)
            yearText = parts[next];
        ++next;
    }
    if (!yearText.isEmpty())
        dmy[2] = ExpandYear(yearText, dmy[2]);
    const QDate date(dmy[2], dmy[1], dmy[0]);
    if (!date.isValid() || dmy[2] < 1)
        BadDateTime(text);

    qint64 ms = 0;
    if (!timePart.isEmpty()) {
        ms = ParseTime(timePart, fs);
        if (ms < 0)
            BadDateTime(text);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QString DateTimeToStr(const QDateTime& dt, const TFormatSettings& fs) {
    QString out = fs.Locale.toString(dt.date(), WithFourDigitYear(fs.ShortDateFormat));
    if (dt.time().msecsSinceStartOfDay() != 0)
        out += QLatin1Char(' ') + fs.Locale.toString(dt.time(), fs.LongTimeFormat);
    return out;
}

QString DateTimeToFixedStr(const QDateTime& dt, const TFormatSettings& fs) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    // Digits are padded by hand rather than by the locale, so that ParseFixed finds each separator
    // at its place: 5 March 2024 gives "05/03/2024".
    return Pad2(d.day()) + fs.DateSeparator + Pad2(d.month()) + fs.DateSeparator +
           QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) + QLatin1Char(' ') + Pad2(t.hour()) +
           fs.TimeSeparator + Pad2(t.minute()) + fs.TimeSeparator + Pad2(t.second());
}

namespace {

// "dd/mm/yyyy hh:nn:ss" (or the date alone, for midnight), the given separators at fixed places. Null when
// it is not that.
QDateTime ParseFixed(const QString& s, QChar dateSep, QChar timeSep) {
    auto num = [&](int at, int len) {
        int v = 0;
        for (int i = at; i < at + len; ++i) {
            const QChar c = s[i];
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return -1;
            v = v * 10 + (c.unicode() - '0');
        }
        return v;
    };
    // The length is tested first: it makes the fixed indexes below valid. 19 characters hold date
    // and time, 10 the date alone.
    if ((s.size() != 19 && s.size() != 10) || s[2] != dateSep || s[5] != dateSep)
        return {};
    const QDate date(num(6, 4), num(3, 2), num(0, 2));
    if (s.size() == 10)
        return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
    if (s[10] != QLatin1Char(' ') || s[13] != timeSep || s[16] != timeSep)
        return {};
    const QTime time(num(11, 2), num(14, 2), num(17, 2));
    return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
}

QDateTime ParseFixed(const QString& s, const TFormatSettings& fs) {
    const QDateTime regional = ParseFixed(s, fs.DateSeparator, fs.TimeSeparator);
    return regional.isValid() ? regional : ParseFixed(s, QLatin1Char('/'), QLatin1Char(':'));
}

// The regional form: our own parser, then Qt's with the exact formats (which reads literal text such as
// "1 h 33 min 55 s").
QDateTime ParseRegional(const QString& s, const TFormatSettings& fs) {
    try {
        return StrToDateTime(s, fs);
    } catch (const EConvertError&) {
    }
    // The same widened year pattern as DateTimeToStr uses, or its output would not match on the
    // way back.
    const QString date = WithFourDigitYear(fs.ShortDateFormat);
    QDateTime dt = fs.Locale.toDateTime(s, date + QLatin1Char(' ') + fs.LongTimeFormat);
    if (!dt.isValid()) {
        const QDate d = fs.Locale.toDate(s, date);
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}

QDateTime ParseIso(const QString& s) {
    const QDateTime dt = QDateTime::fromString(s, Qt::ISODate);
    // An offset or a 'Z' is dropped, not converted: "2024-03-05T20:15:00Z" becomes 20:15 local
    // time, like the other forms.
    return dt.isValid() ? QDateTime(dt.date(), dt.time()) : QDateTime();
}

// The fixed and ISO forms stop at the second; left in, milliseconds would make the comparison
// after reading back fail.
QDateTime SecondsOnly(const QDateTime& dt) {
    const QTime t = dt.time();
    return QDateTime(dt.date(), QTime(t.hour(), t.minute(), t.second()));
}

} // namespace

QDateTime FixedStrToDateTime(const QString& text, const TFormatSettings& fs) {
    const QString s = text.trimmed();
    // A text of the fixed shape is the fixed pattern: a month-first locale would read it the wrong way round
    // (a locale whose own text has that shape but another order writes the fixed pattern instead).
    QDateTime dt = ParseFixed(s, fs);
    // Each reading is tried only when the one before gave nothing valid. "3/4/2024" is too short
    // for the fixed shape, so a month-first locale reads it as 4 March; "03/04/2024" is 3 April
    // whatever the locale.
    if (!dt.isValid())
        dt = ParseRegional(s, fs);
    if (!dt.isValid())
        dt = ParseIso(s);
    if (!dt.isValid())
        BadDateTime(text);
    return dt;
}

QString HistoryDateTimeToStr(const QDateTime& dt, const TFormatSettings& fs) {
    const QDateTime wanted = SecondsOnly(dt);
    // A month-first locale writes 10 December 2024 at midnight as "12/10/2024", which has the
    // fixed shape and reads back as 12 October. The comparison catches it, and the fixed pattern
    // "10/12/2024 00:00:00" is used.
    for (const QString& candidate : {DateTimeToStr(wanted, fs), DateTimeToFixedStr(wanted, fs)}) {
        try {
            if (FixedStrToDateTime(candidate, fs) == wanted)
                return candidate;
        } catch (const EConvertError&) {
        }
    }
    return wanted.toString(Qt::ISODate);
}

QString HistoryDateTimeToFixedStr(const QDateTime& dt, const TFormatSettings& fs) {
    const QDateTime wanted = SecondsOnly(dt);
    const QString fixed = DateTimeToFixedStr(wanted, fs);
    try {
        if (FixedStrToDateTime(fixed, fs) == wanted)
            return fixed;
    } catch (const EConvertError&) {
    }
    return wanted.toString(Qt::ISODate);
}

QString FloatToStr(double value, const TFormatSettings& fs) {
    QString s = QString::number(value, 'g', 15);
    s.replace(QLatin1Char('.'), fs.DecimalSeparator);
    return s;
}

double StrToFloatDef(const QString& text, double def, const TFormatSettings& fs) {
    QString s = text.trimmed();
    if (s.isEmpty())
        return def;
    // The regional separator, or a point (written under another locale); never both.
    if (fs.DecimalSeparator != QLatin1Char('.')) {
        // Two kinds of separator suggest grouped digits: "1.234,5" gives `def` rather than a wrong
        // number.
        if (s.contains(QLatin1Char('.')) && s.contains(fs.DecimalSeparator))
            return def;
        s.replace(fs.DecimalSeparator, QLatin1Char('.'));
    }
    // A plain number is read without Qt's general parser, many times slower: each dossier's TIME goes
    // through here when the settings are loaded.
    if (s.size() < 64) {
        char digits[64];
        qsizetype n = 0;
        for (const QChar c : std::as_const(s))
            if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                c == QLatin1Char('-'))
                digits[n++] = char(c.unicode());
            else
                break;
        double v = 0;
        if (n == s.size() && n > 0) {
            const auto [end, ec] = std::from_chars(digits, digits + n, v, std::chars_format::fixed);
            if (ec == std::errc() && end == digits + n)
                return std::isfinite(v) ? v : def;
        }
    }
    bool ok = false;
    const double v = s.toDouble(&ok);
    return ok && std::isfinite(v) ? v : def;
}

qint32 StrToIntDef(const QString& text, qint32 def) {
    bool ok = false;
    const qint32 v = text.trimmed().toInt(&ok, 10);
    return ok ? v : def;
}

QString FormatDuration(double seconds) {
    const qint64 s = static_cast<qint64>(std::trunc(seconds));
    // 90061 seconds leave 3661 once the whole day is gone, shown as "01:01:01"; 59.9 is cut to
    // "00:59".
    const qint64 r = s % 86400;
    const qint64 h = r / 3600, m = (r % 3600) / 60, sec = r % 60;
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h > 0)
        return two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(sec);
    return two(m) + QLatin1Char(':') + two(sec);
}
