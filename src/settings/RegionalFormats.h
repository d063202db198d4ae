#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The user's regional formats, held in one value so that tests can build any locale. Formats are in Qt's
// notation; the long time format never carries a time-zone part.
struct TFormatSettings {
    QLocale Locale;
    QString ShortDateFormat;
    QString LongTimeFormat;
    QChar DateSeparator;
    QChar TimeSeparator;
    QChar DecimalSeparator;

    static TFormatSettings FromLocale(const QLocale& locale);
    static TFormatSettings System() { return FromLocale(QLocale::system()); }
};

// Time of day as a fraction of a day (0 = midnight, 0.5 = noon).
double TimeOfDay(const QTime& t);
double TimeOfDay(const QDateTime& dt);

// Regional time text to a fraction of a day; EConvertError "'%s' n'est pas une heure correcte".
double StrToTime(const QString& text, const TFormatSettings& fs);
// A fraction of a day in the long time format.
QString TimeToStr(double time, const TFormatSettings& fs);

// Regional date and time (the time may be absent); EConvertError
// "'%s' ne correspond pas à une date et une heure correctes".
QDateTime StrToDateTime(const QString& text, const TFormatSettings& fs);
// Short date (always with a four-digit year, so that it reads back) and long time; the date alone at
// midnight.
QString DateTimeToStr(const QDateTime& dt, const TFormatSettings& fs);

// The fixed pattern "dd/mm/yyyy hh:nn:ss" with the regional separators.
QString DateTimeToFixedStr(const QDateTime& dt, const TFormatSettings& fs);
// Reads a history date and time whatever form it was written in: the fixed pattern (with
// the regional separators or "/" and ":"), the regional form, then ISO 8601; a text of the fixed shape is
// read as the fixed pattern first. Raises as StrToDateTime.
QDateTime FixedStrToDateTime(const QString& text, const TFormatSettings& fs);

// History values that always read back under the same locale: `LAST` in the regional form when it reads
// back, else the fixed pattern, else ISO 8601; `LASTOK` in the fixed pattern, else ISO 8601. To the second.
QString HistoryDateTimeToStr(const QDateTime& dt, const TFormatSettings& fs);
QString HistoryDateTimeToFixedStr(const QDateTime& dt, const TFormatSettings& fs);

// General number format, up to 15 significant digits, regional decimal separator.
QString FloatToStr(double value, const TFormatSettings& fs);
double StrToFloatDef(const QString& text, double def, const TFormatSettings& fs);

qint32 StrToIntDef(const QString& text, qint32 def);

// Seconds to "mm:ss", or "hh:mm:ss" from one hour on; whole days are dropped.
QString FormatDuration(double seconds);
