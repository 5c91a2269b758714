#include "platform/Regional.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Regional {

namespace {

// The 15 significant decimal digits of |value| (finite, non-zero) and the decimal
// exponent of the first one: |value| ~= D.DDDDDDDDDDDDDD * 10^exp10.
void SignificantDigits(double value, QByteArray& digits, int& exp10)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    const char* e = std::strchr(buf, 'e');
    exp10 = std::atoi(e + 1);
    digits.clear();
    for (const char* p = buf; p != e; ++p)
        if (*p >= '0' && *p <= '9')
            digits.append(*p);
}

QString NonFiniteText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Short date format of the locale with every year field widened to four digits.
QString ShortDateFormat()
{
    const QString fmt = QLocale().dateFormat(QLocale::ShortFormat);
    QString out;
    for (int i = 0; i < fmt.size();) {
        if (fmt[i] == QLatin1Char('y')) {
            while (i < fmt.size() && fmt[i] == QLatin1Char('y'))
                ++i;
            out += QLatin1String("yyyy");
        } else {
            out += fmt[i++];
        }
    }
    return out;
}

} // namespace

QChar DecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QLatin1Char('.') : point.at(0);
}

QChar TimeSeparator()
{
    const QString fmt = QLocale().timeFormat(QLocale::ShortFormat);
    for (QChar c : fmt)
        if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\''))
            return c;
    return QLatin1Char(':');
}

QString FloatToStr(double value)
{
    if (!std::isfinite(value))
        return NonFiniteText(value);
    if (value == 0)
        return QStringLiteral("0");
    QByteArray digits;
    int exp10 = 0;
    SignificantDigits(value, digits, exp10);
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    const QChar sep = DecimalSeparator();
    QString out = value < 0 ? QStringLiteral("-") : QString();
    if (exp10 >= 15 || exp10 < -5) {
        out += QLatin1Char(digits[0]);
        if (digits.size() > 1)
            out += sep + QString::fromLatin1(digits.mid(1));
        out += QLatin1Char('E') + QString::number(exp10);
    } else if (exp10 >= 0) {
        const int intLen = exp10 + 1;
        QByteArray intPart = digits.left(intLen);
        intPart.append(QByteArray(qMax(0, intLen - int(digits.size())), '0'));
        out += QString::fromLatin1(intPart);
        if (digits.size() > intLen)
            out += sep + QString::fromLatin1(digits.mid(intLen));
    } else {
        out += QLatin1Char('0') + sep + QString(-exp10 - 1, QLatin1Char('0')) + QString::fromLatin1(digits);
    }
    return out;
}

namespace {

bool TryNonFinite(const QString& t, double& value)
{
    if (t.compare(QLatin1String("NAN"), Qt::CaseInsensitive) == 0) {
        value = std::nan("");
        return true;
    }
    if (t.compare(QLatin1String("INF"), Qt::CaseInsensitive) == 0
        || t.compare(QLatin1String("+INF"), Qt::CaseInsensitive) == 0) {
        value = HUGE_VAL;
        return true;
    }
    if (t.compare(QLatin1String("-INF"), Qt::CaseInsensitive) == 0) {
        value = -HUGE_VAL;
        return true;
    }
    return false;
}

// The general form with the given separators (a character class body); finite values only.
bool TryGeneralForm(const QString& text, const QString& separators, double& value)
{
    const QString t = text.trimmed();
    if (TryNonFinite(t, value))
        return true;
    // Compiled once per set of separators and thread: files are read key by key.
    thread_local QHash<QString, QRegularExpression> forms;
    auto form = forms.constFind(separators);
    if (form == forms.constEnd())
        form = forms.insert(
            separators,
            QRegularExpression(QStringLiteral("^[+-]?(\\d+([%1]\\d*)?|[%1]\\d+)([eE][+-]?\\d+)?$").arg(separators)));
    if (!form->match(t).hasMatch())
        return false;
    QString c = t;
    c.replace(QLatin1Char(','), QLatin1Char('.'));
    c.replace(DecimalSeparator(), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(c, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

} // namespace

bool TryStrToFloat(const QString& text, double& value)
{
    return TryGeneralForm(text, QRegularExpression::escape(QString(DecimalSeparator())), value);
}

bool TryStrToFloatAnySeparator(const QString& text, double& value)
{
    return TryGeneralForm(text, QStringLiteral(",.") + QRegularExpression::escape(QString(DecimalSeparator())), value);
}

namespace {

// Sign, "0x"/"0X" prefix and magnitude of an integer text; false when malformed or too long.
bool ParseInteger(const QString& text, bool& negative, bool& hex, quint64& magnitude)
{
    QString t = text.trimmed();
    negative = false;
    if (!t.isEmpty() && (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-'))) {
        negative = t[0] == QLatin1Char('-');
        t.remove(0, 1);
    }
    hex = t.size() > 2 && t[0] == QLatin1Char('0') && (t[1] == QLatin1Char('x') || t[1] == QLatin1Char('X'));
    if (hex)
        t.remove(0, 2);
    if (t.isEmpty())
        return false;
    for (QChar c : t) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool hexLetter =
            (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(hex && hexLetter))
            return false;
    }
    bool ok = false;
    magnitude = t.toULongLong(&ok, hex ? 16 : 10);
    return ok;
}

} // namespace

// Hexadecimal texts take the full unsigned width and wrap into the signed range
// (0xFFFFFFFF reads as -1 for an int), as the profile functions' readers always did.
bool TryStrToInt64(const QString& text, qint64& value)
{
    bool negative = false, hex = false;
    quint64 m = 0;
    if (!ParseInteger(text, negative, hex, m))
        return false;
    if (!hex) {
        const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
        if (m > limit)
            return false;
    }
    const qint64 v = static_cast<qint64>(m);
    value = negative ? static_cast<qint64>(0 - m) : v;
    return true;
}

bool TryStrToInt(const QString& text, int& value)
{
    bool negative = false, hex = false;
    quint64 m = 0;
    if (!ParseInteger(text, negative, hex, m))
        return false;
    if (hex) {
        if (m > 0xFFFFFFFFull)
            return false;
        const qint32 v = static_cast<qint32>(static_cast<quint32>(m));
        value = negative ? static_cast<qint32>(0u - static_cast<quint32>(m)) : v;
        return true;
    }
    const quint64 limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    if (m > limit)
        return false;
    value = negative ? static_cast<int>(-static_cast<qint64>(m)) : static_cast<int>(m);
    return true;
}

QString DateToStr(const QDate& date)
{
    return QLocale().toString(date, ShortDateFormat());
}

namespace {

// The fields in the order of the short date form, separated by its separator, with one or
// more digits each; a year of one or two digits falls within 50 years of CurrentYear;
// "day<sep>month" alone means CurrentYear.
bool TryNumericShortForm(const QString& text, QDate& date, int CurrentYear)
{
    const QString fmt = ShortDateFormat();
    QString order;
    QChar sep;
    for (QChar c : fmt) {
        if (c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y')) {
            if (!order.contains(c))
                order += c;
        } else if (sep.isNull() && !c.isLetter() && !c.isSpace()) {
            sep = c;
        }
    }
    if (order.size() != 3 || sep.isNull())
        return false;
    const QStringList parts = text.split(sep);
    if (parts.size() != 3 && parts.size() != 2)
        return false;
    QString fieldOrder = order;
    if (parts.size() == 2)
        fieldOrder.remove(QLatin1Char('y'));
    int day = 0, month = 0, year = CurrentYear;
    for (int i = 0; i < parts.size(); ++i) {
        const QString p = parts[i].trimmed();
        if (p.isEmpty() || p.size() > 4)
            return false;
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        const int n = p.toInt();
        switch (fieldOrder[i].toLatin1()) {
        case 'd': day = n; break;
        case 'M': month = n; break;
        default:
            year = n;
            if (p.size() <= 2) {
                const int now = CurrentYear;
                year += now - now % 100;
                if (year > now + 50)
                    year -= 100;
                else if (year <= now - 50)
                    year += 100;
            }
            break;
        }
    }
    const QDate d(year, month, day);
    if (!d.isValid())
        return false;
    date = d;
    return true;
}

// Numeric forms with a four-digit year that no locale writes with another field order: the
// year first (yyyy-MM-dd, "yyyy. MM. dd.", yyyy/MM/dd), or the day first with dots
// (dd.MM.yyyy, "d. M. yyyy", "dd.MM.yyyy 'г'.").  Day-first forms with slashes are left out:
// d/M and M/d cannot be told apart.
bool TryUnambiguousForm(const QString& text, QDate& date)
{
    static const QRegularExpression yearFirst(
        QStringLiteral("^(\\d{4})\\s*[-./]\\s*(\\d{1,2})\\s*[-./]\\s*(\\d{1,2})\\s*\\.?$"));
    static const QRegularExpression dayFirst(
        QStringLiteral("^(\\d{1,2})\\s*\\.\\s*(\\d{1,2})\\s*\\.\\s*(\\d{4})(\\s*[^\\d\\s]{1,3})?$"));
    QDate d;
    if (const auto m = yearFirst.match(text); m.hasMatch())
        d = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    else if (const auto m2 = dayFirst.match(text); m2.hasMatch())
        d = QDate(m2.captured(3).toInt(), m2.captured(2).toInt(), m2.captured(1).toInt());
    if (!d.isValid())
        return false;
    date = d;
    return true;
}

} // namespace

bool TryStrToDate(const QString& text, QDate& date, int CurrentYear)
{
    const QString t = text.trimmed();
    // Every form is short and has digits (the year at least); other text is no date.
    constexpr int LongestDateText = 40;
    if (t.size() > LongestDateText || !std::any_of(t.cbegin(), t.cend(), [](QChar c) { return c.isDigit(); }))
        return false;
    // What DateToStr writes, also with month names or literal text in the form.
    const QDate exact = QLocale().toDate(t, ShortDateFormat());
    if (exact.isValid()) {
        date = exact;
        return true;
    }
    if (TryNumericShortForm(t, date, CurrentYear) || TryUnambiguousForm(t, date))
        return true;
    // Written under the C locale (a service without regional settings): "14 Dec 2026".
    const QDate c = QLocale::c().toDate(t, QStringLiteral("d MMM yyyy"));
    if (!c.isValid())
        return false;
    date = c;
    return true;
}

// Patterns: '0' a digit always shown, '#' a fraction digit shown when not a trailing
// zero, '.' the decimal separator.  A value that rounds to zero shows no minus sign.
QString FormatFloat(const QString& pattern, double value)
{
    if (!std::isfinite(value))
        return NonFiniteText(value);
    const int point = pattern.indexOf(QLatin1Char('.'));
    const QString intPat = point < 0 ? pattern : pattern.left(point);
    const bool grouped = intPat.contains(QLatin1Char(','));
    const QString fracPat = point < 0 ? QString() : pattern.mid(point + 1);
    const int intMin = int(intPat.count(QLatin1Char('0')));
    const int fracMin = int(fracPat.count(QLatin1Char('0')));
    const int fracMax = fracMin + int(fracPat.count(QLatin1Char('#')));

    // Digits of the value rounded to 15 significant digits, then half away from zero
    // to fracMax decimals; pointPos = count of digits before the decimal point.
    QByteArray digits;
    int pointPos = 0;
    if (value != 0) {
        int exp10 = 0;
        SignificantDigits(value, digits, exp10);
        pointPos = exp10 + 1;
        const int keep = pointPos + fracMax;
        if (keep < 0) {
            digits.clear();
        } else if (keep < digits.size()) {
            const bool up = digits[keep] >= '5';
            digits.truncate(keep);
            if (up) {
                int i = keep - 1;
                while (i >= 0 && digits[i] == '9')
                    digits[i--] = '0';
                if (i >= 0) {
                    ++digits[i];
                } else {
                    digits.prepend('1');
                    ++pointPos;
                }
            }
        }
    }
    QByteArray intDigits, fracDigits;
    for (int i = 0; i < pointPos; ++i)
        intDigits.append(i < digits.size() ? digits[i] : '0');
    for (int i = 0; i < fracMax; ++i) {
        const int idx = pointPos + i;
        fracDigits.append(idx >= 0 && idx < digits.size() ? digits[idx] : '0');
    }
    while (intDigits.size() > 0 && intDigits[0] == '0')
        intDigits.remove(0, 1);
    while (intDigits.size() < intMin)
        intDigits.prepend('0');
    while (fracDigits.size() > fracMin && fracDigits.endsWith('0'))
        fracDigits.chop(1);
    const bool nonZero = intDigits.count('0') != intDigits.size() || fracDigits.count('0') != fracDigits.size();
    QString out = (value < 0 && nonZero) ? QStringLiteral("-") : QString();
    if (grouped) {
        const QString group = QLocale().groupSeparator();
        for (qsizetype i = 0; i < intDigits.size(); ++i) {
            if (i > 0 && (intDigits.size() - i) % 3 == 0)
                out += group;
            out += QLatin1Char(intDigits[i]);
        }
    } else {
        out += QString::fromLatin1(intDigits);
    }
    if (!fracDigits.isEmpty())
        out += DecimalSeparator() + QString::fromLatin1(fracDigits);
    return out;
}

} // namespace Regional
