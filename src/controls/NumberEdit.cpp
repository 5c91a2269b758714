#include "controls/NumberEdit.h"

#include "platform/Exception.h"
#include "platform/Regional.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr ushort KeyBackspace = 8;
constexpr ushort KeyEnter = 13;
constexpr ushort KeyEscape = 27;

// The characters a key press types, as a Windows edit box receives them; empty for keys
// that type nothing (arrows, Delete, Insert, Home, function keys, bare modifiers).
// Control with a letter types the control character (Ctrl+C is 3, Ctrl+V is 22).
QString TypedChars(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Backspace: return QString(QChar(KeyBackspace));
    case Qt::Key_Return:
    case Qt::Key_Enter: return QString(QChar(KeyEnter));
    case Qt::Key_Escape: return QString(QChar(KeyEscape));
    default: break;
    }
    const auto mods = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return QString(QChar(ushort(event.key() - Qt::Key_A + 1)));
    QString text = event.text();
    // Keys such as Delete carry a control code in their text on some platforms but type nothing.
    text.removeIf([](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
    return text;
}

// The text without leading and trailing blanks and control characters.
QString TrimControl(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

// Whole number: optional leading blanks, optional sign, decimal digits, nothing after them;
// within the range of int.
bool TextToInt(const QString& text, int& value)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == n)
        return false;
    const qint64 limit = negative ? qint64(std::numeric_limits<int>::max()) + 1 : std::numeric_limits<int>::max();
    qint64 magnitude = 0;
    for (; i < n; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
            return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// Floating-point number in the locale's format; infinities and NaN are not numbers here.
bool TextToFloat(const QString& text, double& value)
{
    double v = 0;
    if (!Regional::TryStrToFloat(text, v) || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QChar(0x00A0) || c == QChar(0x202F);
}

// A figure as the windows print it: blanks around, an optional sign, the integer digits in
// groups of three after the first when a separator (a blank or Group) parts them, and a
// decimal comma or point with its digits.  Exponent is set for a number in exponent form.
bool TextToFigure(const QString& Text, QChar Group, double& Value, bool& Exponent)
{
    Exponent = false;
    QString t = Text;
    while (!t.isEmpty() && (t.front().unicode() <= 32 || IsBlank(t.front())))
        t.remove(0, 1);
    while (!t.isEmpty() && (t.back().unicode() <= 32 || IsBlank(t.back())))
        t.chop(1);
    double ignored = 0;
    if (t.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
        Exponent = Regional::TryStrToFloatAnySeparator(t, ignored);
        return false;
    }
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    // The decimal separator is the last comma or point when it occurs once; the same character
    // occurring again can only part the thousands.
    qsizetype dec = std::max(t.lastIndexOf(QLatin1Char(',')), t.lastIndexOf(QLatin1Char('.')));
    if (dec >= 0 && t.count(t.at(dec)) > 1)
        dec = -1;
    const QString whole = t.mid(i, (dec < 0 ? t.size() : dec) - i);
    const QString fraction = dec < 0 ? QString() : t.mid(dec + 1);
    const QChar decimal = dec < 0 ? QChar() : t.at(dec);
    QString digits;
    int group = 0; // digits since the last separator
    bool parted = false;
    for (qsizetype k = 0; k < whole.size(); ++k) {
        const QChar c = whole.at(k);
        if (c.isDigit() && c.unicode() < 128) {
            digits += c;
            ++group;
            continue;
        }
        const bool separator = IsBlank(c) || (c == Group && c != decimal);
        // A separator follows one to three digits, or exactly three after another separator.
        if (!separator || group == 0 || group > 3 || (parted && group != 3))
            return false;
        parted = true;
        group = 0;
    }
    if (parted && group != 3)
        return false;
    for (QChar c : fraction)
        if (!c.isDigit() || c.unicode() >= 128)
            return false;
    if (digits.isEmpty() && fraction.isEmpty())
        return false;
    bool ok = false;
    const double v = QLocale::c().toDouble((digits.isEmpty() ? QStringLiteral("0") : digits) + QLatin1Char('.')
                                               + (fraction.isEmpty() ? QStringLiteral("0") : fraction),
                                           &ok);
    if (!ok || !std::isfinite(v))
        return false;
    Value = negative ? -v : v;
    return true;
}

QString LimitMessage(const QString& caption, const QString& op, double limit)
{
    return QStringLiteral("Значение параметра \"%1\" должно быть %2 %3").arg(caption, op, Regional::FloatToStr(limit));
}

} // namespace

TCustomNumberEdit::TCustomNumberEdit(QWidget* parent, bool StrictKeyFilter)
    : QLineEdit(parent), FFormat(QStringLiteral("0.##")), FStrictKeyFilter(StrictKeyFilter)
{
    // Build the key set at once, so a field whose form never assigns IsInteger still
    // takes floating-point input instead of rejecting every printable key.
    SetIsInteger(false);
}

void TCustomNumberEdit::SetIsInteger(bool Value)
{
    FIsInteger = Value;
    FDigitsAndSeparators.reset();
    FDigitsAndSeparators.set(KeyBackspace);
    FDigitsAndSeparators.set('+');
    FDigitsAndSeparators.set('-');
    for (char c = '0'; c <= '9'; ++c)
        FDigitsAndSeparators.set(static_cast<unsigned char>(c));
    if (!Value) {
        FDecimalSeparator = Regional::DecimalSeparator();
        FDigitsAndSeparators.set(FDecimalSeparator.unicode() % 256);
        if (FFigureForm) {
            FDigitsAndSeparators.set(',');
            FDigitsAndSeparators.set('.');
            FDigitsAndSeparators.set(' ');
        } else {
            FDigitsAndSeparators.set('E');
            FDigitsAndSeparators.set('e');
        }
    }
}

void TCustomNumberEdit::SetFigureForm(bool Value)
{
    FFigureForm = Value;
    SetIsInteger(FIsInteger);
}

bool TCustomNumberEdit::ReadFloat(const QString& Text, double& Value) const
{
    if (!FFigureForm)
        return TextToFloat(Text, Value);
    bool exponent = false;
    return TextToFigure(Text, QLocale().groupSeparator().isEmpty() ? QChar() : QLocale().groupSeparator().at(0), Value,
                        exponent);
}

void TCustomNumberEdit::RaiseNotAFloat() const
{
    double ignored = 0;
    bool exponent = false;
    if (FFigureForm) {
        TextToFigure(text(), QChar(), ignored, exponent);
        if (exponent)
            throw Exception(QStringLiteral("Параметр \"%1\" вводится цифрами, без степени (не 1e5, а 100 000). "
                                           "Проверьте правильность ввода.")
                                .arg(Caption()));
    }
    RaiseNotANumber(false);
}

bool TCustomNumberEdit::KeyAllowed(QChar Key) const
{
    const ushort code = Key.unicode();
    if (code <= 255 && FDigitsAndSeparators.test(code))
        return true;
    return !FStrictKeyFilter && code <= 32;
}

void TCustomNumberEdit::keyPressEvent(QKeyEvent* event)
{
    // Selecting all is no character: both forms take it, so a number typed after it replaces
    // the old one ("1" after Ctrl+A over "1" is 1, never 11).
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    // "." and the keypad's decimal key (which types "," under some layouts) mean the decimal
    // separator, whatever the locale's is: "12.5" must not become "125" under a comma.
    const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool keypad = event->modifiers().testFlag(Qt::KeypadModifier);
    if (!FIsInteger && !mods && (event->key() == Qt::Key_Period || (keypad && event->key() == Qt::Key_Comma))) {
        if (!isReadOnly())
            insert(QString(FDecimalSeparator));
        event->accept();
        return;
    }
    const QString typed = TypedChars(*event);
    for (QChar c : typed) {
        if (KeyAllowed(c))
            continue;
        // Discarded: the edit box never sees the character.  Enter and Escape still go on
        // to the form, whose default and cancel buttons act on them.
        if (c.unicode() == KeyEnter || c.unicode() == KeyEscape)
            event->ignore();
        else
            event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

double TCustomNumberEdit::GetValue() const
{
    if (TrimControl(text()).isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    double v = 0;
    if (!ReadFloat(text(), v))
        RaiseNotAFloat();
    return v;
}

void TCustomNumberEdit::SetValue(double Value)
{
    if (std::isnan(Value))
        clear();
    else
        setText(Regional::FormatFloat(FFormat, Value));
}

void TCustomNumberEdit::DoCheckInput() const
{
    double v = 0;
    if (FIsInteger) {
        int i = 0;
        if (!TextToInt(text(), i))
            RaiseNotANumber(true);
        v = i;
    } else if (!ReadFloat(text(), v)) {
        RaiseNotAFloat();
    }
    if (FCheckMin && !(FIncludeMin ? v >= FMinLimit : v > FMinLimit))
        throw Exception(
            LimitMessage(Caption(), FIncludeMin ? QStringLiteral("не меньше") : QStringLiteral("больше"), FMinLimit));
    if (FCheckMax && !(FIncludeMax ? v <= FMaxLimit : v < FMaxLimit))
        throw Exception(
            LimitMessage(Caption(), FIncludeMax ? QStringLiteral("не больше") : QStringLiteral("меньше"), FMaxLimit));
}

void TCustomNumberEdit::FocusOnFailure(const std::function<void()>& Check)
{
    try {
        Check();
    } catch (...) {
        if (FFocusOnError)
            TakeFocus();
        throw;
    }
}

void TCustomNumberEdit::CheckInput()
{
    FocusOnFailure([this] { DoCheckInput(); });
}

int TCustomNumberEdit::CheckIntValue()
{
    if (FCanBeEmpty && TrimControl(text()).isEmpty())
        return EmptyIntValue;
    int v = 0;
    FocusOnFailure([this, &v] {
        DoCheckInput();
        // A floating-point field may hold a valid number that is no whole number.
        if (!TextToInt(text(), v))
            RaiseNotANumber(true);
    });
    return v;
}

int TCustomNumberEdit::IntValueOr(int Fallback)
{
    try {
        return CheckIntValue();
    } catch (const std::exception&) {
        return Fallback;
    }
}

double TCustomNumberEdit::CheckFloatValue()
{
    if (FCanBeEmpty && TrimControl(text()).isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    double v = 0;
    FocusOnFailure([this, &v] {
        DoCheckInput();
        if (!ReadFloat(text(), v))
            RaiseNotAFloat();
    });
    return v;
}

QLabel* TCustomNumberEdit::EditLabel() const
{
    if (FEditLabel)
        return FEditLabel;
    const auto labels = window()->findChildren<QLabel*>();
    for (QLabel* label : labels)
        if (label->buddy() == this)
            return label;
    return nullptr;
}

void TCustomNumberEdit::SetEditLabel(QLabel* Label)
{
    FEditLabel = Label;
    if (Label)
        Label->setBuddy(this);
}

// The label's text as the operator sees it: a buddy label shows "&&" as "&" and drops
// the single "&" that marks its mnemonic.
QString TCustomNumberEdit::Caption() const
{
    const QLabel* label = EditLabel();
    if (!label)
        return {};
    const QString text = label->text();
    QString caption;
    caption.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        caption += text.at(i);
    }
    return caption;
}

void TCustomNumberEdit::RaiseNotANumber(bool Integer) const
{
    throw Exception(QStringLiteral("Параметр \"%1\" должен быть %2числом. Проверьте правильность ввода.")
                        .arg(Caption(), Integer ? QStringLiteral("целым ") : QString()));
}

// A field that cannot take the focus (hidden or disabled) is left alone; the check's
// failure goes on to the caller either way.
void TCustomNumberEdit::TakeFocus()
{
    if (!isVisible() || !isEnabled())
        return;
    window()->activateWindow();
    setFocus(Qt::OtherFocusReason);
}

TNumberEdit::TNumberEdit(QWidget* parent) : TCustomNumberEdit(parent, false) {}

TLegacyNumberEdit::TLegacyNumberEdit(QWidget* parent) : TCustomNumberEdit(parent, true)
{
    FFocusOnError = true;
}

void TCustomNumberEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // The whole number is selected on entering the field, by the keyboard or the mouse, so
    // typing replaces it.  Queued: a click that gave the focus would place the cursor after it.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        QTimer::singleShot(0, this, [this] {
            if (hasFocus())
                selectAll();
        });
}
