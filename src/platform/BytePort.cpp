/*
 * Keeps the baud rate table and the setters shared by the serial ports. The conversions between
 * rate, name and number all read the one table. A setter stores the new value in its field and
 * then calls ApplySetting, which is told only which setting changed, so the store has to come
 * first.
 */
#include "platform/BytePort.h"

#include <iterator>

namespace {

struct TBaudRateEntry {
    TBaudRate Rate;
    const char* Name;
    int Value;
};

// The row order is the order BaudRateNames returns, and the first row is also EntryOf's fallback,
// so "Custom" must stay first.
constexpr TBaudRateEntry kBaudRates[] = {
    {TBaudRate::brCustom, "Custom", 0},      {TBaudRate::br110, "110", 110},
    {TBaudRate::br300, "300", 300},          {TBaudRate::br600, "600", 600},
    {TBaudRate::br1200, "1200", 1200},       {TBaudRate::br2400, "2400", 2400},
    {TBaudRate::br4800, "4800", 4800},       {TBaudRate::br9600, "9600", 9600},
    {TBaudRate::br14400, "14400", 14400},    {TBaudRate::br19200, "19200", 19200},
    {TBaudRate::br38400, "38400", 38400},    {TBaudRate::br56000, "56000", 56000},
    {TBaudRate::br57600, "57600", 57600},    {TBaudRate::br115200, "115200", 115200},
    {TBaudRate::br128000, "128000", 128000}, {TBaudRate::br256000, "256000", 256000},
};

// A rate without a row gives the "Custom" row, hence the number 0.
const TBaudRateEntry& EntryOf(TBaudRate rate)
{
    for (const auto& e : kBaudRates)
        if (e.Rate == rate)
            return e;
    return kBaudRates[0];
}

} // namespace

QString BaudRateToStr(TBaudRate rate)
{
    return QString::fromLatin1(EntryOf(rate).Name);
}

// For an unknown name rate keeps the caller's value.
bool StrToBaudRate(const QString& text, TBaudRate& rate)
{
    for (const auto& e : kBaudRates) {
        if (text.compare(QLatin1String(e.Name), Qt::CaseInsensitive) == 0) {
            rate = e.Rate;
            return true;
        }
    }
    return false;
}

QStringList BaudRateNames()
{
    QStringList names;
    names.reserve(static_cast<int>(std::size(kBaudRates)));
    for (const auto& e : kBaudRates)
        names << QString::fromLatin1(e.Name);
    return names;
}

int BaudRateValue(TBaudRate rate)
{
    return EntryOf(rate).Value;
}

void TBytePortSettings::SetPortName(const QString& name)
{
    if (name == FName)
        return;
    // The open state is read before Close clears it, and the old port is closed before FName
    // changes. If Open raises, the new name stays.
    const bool wasOpen = IsOpen();
    Close();
    FName = name;
    if (wasOpen)
        Open();
}

void TBytePortSettings::SetBaudRate(TBaudRate rate)
{
    FBaudRate = rate;
    ApplySetting(TLineSetting::BaudRate);
}

void TBytePortSettings::SetDataBits(int bits)
{
    // Checked before the store, so 9 raises with FDataBits and the device untouched.
    if (bits < 5 || bits > 8)
        throw EComPort(
            QStringLiteral("Ошибка настройки порта %1: недопустимое число битов данных %2").arg(FName).arg(bits));
    FDataBits = bits;
    ApplySetting(TLineSetting::DataBits);
}

void TBytePortSettings::SetParity(TParity parity)
{
    FParity = parity;
    ApplySetting(TLineSetting::Parity);
}

void TBytePortSettings::SetStopBits(TStopBits bits)
{
    FStopBits = bits;
    ApplySetting(TLineSetting::StopBits);
}
