#pragma once

#include <QChar>
#include <QDate>
#include <QString>

// The user's regional formats, taken from QLocale() (tests set it with QLocale::setDefault).
namespace Regional {

QChar DecimalSeparator();
QChar TimeSeparator();

// General floating-point form: up to 15 significant digits, trailing zeros dropped,
// the locale's decimal separator, no group separators (100.0 -> "100", 0.1 -> "0,1" in ru).
QString FloatToStr(double value);
// Reads the general form with the locale's separator (blanks around allowed, optional
// sign and exponent, no group separators).  False when the text is not a number.
bool TryStrToFloat(const QString& text, double& value);
// Reads a stored number whatever locale wrote it: as TryStrToFloat, with either "," or "." as
// the decimal separator (no locale writes group separators into the files).
bool TryStrToFloatAnySeparator(const QString& text, double& value);

// Decimal integer, or hexadecimal after "0x"/"0X"; optional sign and blanks around.
bool TryStrToInt64(const QString& text, qint64& value);
bool TryStrToInt(const QString& text, int& value);

// Short date form of the locale with a four-digit year (ru: "13.12.2023").
QString DateToStr(const QDate& date);
// Reads what DateToStr writes under the same locale, the locale's numeric short form with
// shorter fields, and the forms other locales write that cannot be mistaken: a four-digit
// year first (yyyy-MM-dd), the day first with dots (dd.MM.yyyy), the C locale's "d MMM yyyy".
// CurrentYear completes the short forms: a date without a year is in it, a year of one or two
// digits falls within 50 years of it.
bool TryStrToDate(const QString& text, QDate& date, int CurrentYear);

// Delphi-style FormatFloat for the patterns the windows use: "0.00", "0.##", "0", and with a
// "," in the integer part ("#,##0.00") the locale's group separator every three digits.
// Rounds half away from zero; the locale's decimal separator.
QString FormatFloat(const QString& pattern, double value);

} // namespace Regional
