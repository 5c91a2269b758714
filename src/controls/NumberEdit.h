#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <bitset>
#include <functional>

class QLabel;

// One-line numeric input with a caption label.  Like every line edit, it selects its whole
// text on Ctrl+A and when it takes the focus.  The key filter lets through the digits,
// the signs and Backspace, plus "E", "e" and the decimal separator for floating-point
// fields.  Validation is pull-style: the owner calls CheckIntValue or CheckFloatValue
// when the form is about to close; a failure raises Exception whose message names the
// field by its label's text.
//
// The caption label is a QLabel of the form: attached with SetEditLabel, or found as the
// label whose buddy is this edit (set the buddy in Qt Designer).
//
// Two forms share this base: TNumberEdit (the monitoring program's) and
// TLegacyNumberEdit (the earlier one kept by the address-setting tool).
class TCustomNumberEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool CheckMax READ CheckMax WRITE SetCheckMax)
    Q_PROPERTY(bool CheckMin READ CheckMin WRITE SetCheckMin)
    Q_PROPERTY(QString Format READ Format WRITE SetFormat)
    Q_PROPERTY(bool IncludeMin READ IncludeMin WRITE SetIncludeMin)
    Q_PROPERTY(bool IncludeMax READ IncludeMax WRITE SetIncludeMax)
    Q_PROPERTY(bool IsInteger READ IsInteger WRITE SetIsInteger)
    Q_PROPERTY(double MaxLimit READ MaxLimit WRITE SetMaxLimit)
    Q_PROPERTY(double MinLimit READ MinLimit WRITE SetMinLimit)
    Q_PROPERTY(bool FigureForm READ FigureForm WRITE SetFigureForm)

public:
    // CheckIntValue's result for an empty field that may be empty.
    static constexpr int EmptyIntValue = 2147483647;

    bool CheckMax() const { return FCheckMax; }
    void SetCheckMax(bool Value) { FCheckMax = Value; }
    bool CheckMin() const { return FCheckMin; }
    void SetCheckMin(bool Value) { FCheckMin = Value; }
    // Pattern for showing Value: "0.##" (default), "0.00" or "0".
    const QString& Format() const { return FFormat; }
    void SetFormat(const QString& Value) { FFormat = Value; }
    bool IncludeMin() const { return FIncludeMin; }
    void SetIncludeMin(bool Value) { FIncludeMin = Value; }
    bool IncludeMax() const { return FIncludeMax; }
    void SetIncludeMax(bool Value) { FIncludeMax = Value; }
    bool IsInteger() const { return FIsInteger; }
    // Also rebuilds the key filter's set, taking the locale's decimal separator of this moment.
    // In a floating-point field "." and the keypad's decimal key then type that separator.
    void SetIsInteger(bool Value);
    double MaxLimit() const { return FMaxLimit; }
    void SetMaxLimit(double Value) { FMaxLimit = Value; }
    double MinLimit() const { return FMinLimit; }
    void SetMinLimit(double Value) { FMinLimit = Value; }
    // A floating-point field that reads a figure as the windows print it (ValueText): an
    // optional sign, digits that may be grouped by thousands with blanks (or the locale's group
    // separator), and at most one decimal comma or point, whatever the locale; no exponent
    // (refused with its own message) and nothing else.  The key filter then takes the comma,
    // the point and the blank, and no "E".
    bool FigureForm() const { return FFigureForm; }
    void SetFigureForm(bool Value);

    // Property Value: NaN for a blank text, else the text read in the locale's format
    // (raises Exception when it is not a number); writing NaN clears the text, any other
    // value shows it with Format.  No limits are tested.
    double GetValue() const;
    void SetValue(double Value);

    // Validates the text as a number of the field's kind within the limits; raises
    // Exception with the operator's message on the first failure.  Blank text fails.
    void CheckInput();
    // EmptyIntValue for a blank field that may be empty; otherwise CheckInput, then the
    // text as a whole number (a text that is no whole number fails like CheckInput).
    int CheckIntValue();
    // CheckIntValue's value, or Fallback when the field holds no valid whole number.
    int IntValueOr(int Fallback);
    // NaN for a blank field that may be empty; otherwise CheckInput, then the number.
    double CheckFloatValue();

    // The caption label that names the field in messages; null when there is none.
    QLabel* EditLabel() const;
    void SetEditLabel(QLabel* Label);

protected:
    // StrictKeyFilter: discard every character outside the set, control characters
    // included; otherwise characters with codes 0 to 32 always pass.
    TCustomNumberEdit(QWidget* parent, bool StrictKeyFilter);

    // Ctrl+A (the platform's select-all keys) selects the whole text in both forms.
    void keyPressEvent(QKeyEvent* event) override;
    // Entering the field (Tab, a click, a shortcut) selects the whole text.
    void focusInEvent(QFocusEvent* event) override;

    // True when the character may be typed into the field.
    bool KeyAllowed(QChar Key) const;

    bool FCanBeEmpty = false;
    bool FFocusOnError = false;

private:
    void DoCheckInput() const;
    QString Caption() const;
    [[noreturn]] void RaiseNotANumber(bool Integer) const;
    // The text as a floating-point number of this field's form; false when it is none.
    bool ReadFloat(const QString& Text, double& Value) const;
    [[noreturn]] void RaiseNotAFloat() const;
    void TakeFocus();
    // Runs Check; when it raises, takes the focus if the field is set to, and lets it through.
    void FocusOnFailure(const std::function<void()>& Check);

    bool FCheckMin = false;
    bool FCheckMax = false;
    std::bitset<256> FDigitsAndSeparators;
    QChar FDecimalSeparator;
    QString FFormat;
    bool FIsInteger = false;
    double FMaxLimit = 0;
    double FMinLimit = 0;
    bool FIncludeMin = false;
    bool FIncludeMax = false;
    bool FFigureForm = false;

    const bool FStrictKeyFilter;
    QPointer<QLabel> FEditLabel;
};

// The monitoring program's form: a blank field may be allowed, and moving the focus to a
// failing field is optional.  Every Boolean is false after construction.
class TNumberEdit : public TCustomNumberEdit {
    Q_OBJECT
    Q_PROPERTY(bool CanBeEmpty READ CanBeEmpty WRITE SetCanBeEmpty)
    Q_PROPERTY(bool FocusOnError READ FocusOnError WRITE SetFocusOnError)

public:
    explicit TNumberEdit(QWidget* parent = nullptr);

    bool CanBeEmpty() const { return FCanBeEmpty; }
    void SetCanBeEmpty(bool Value) { FCanBeEmpty = Value; }
    bool FocusOnError() const { return FFocusOnError; }
    void SetFocusOnError(bool Value) { FFocusOnError = Value; }
};

// The address-setting tool's earlier form: a blank field never passes, a failed check
// always moves the focus to the field, and the key filter also discards the control
// characters (Enter, Escape, the copy, cut and paste combinations) except Backspace.
class TLegacyNumberEdit : public TCustomNumberEdit {
    Q_OBJECT

public:
    explicit TLegacyNumberEdit(QWidget* parent = nullptr);
};
