/*
 * Turns text into changes on the simulated bus: a meter specification becomes a TMeterModel, and a
 * command line becomes a setting on the line or on one meter. Commands for the whole line go to
 * ExecuteLineCommand; the others are checked against a table of argument counts, their address is
 * resolved to a meter, and a branch per command calls the setter. The small parsers return false
 * with the error text filled in, and callers pass that failure straight up. Values are parsed into
 * locals before a setter is called, so a refused command leaves the bus as it was.
 */
#include "sim/meter/SimCommands.h"

#include <QLocale>
#include <QStringList>

namespace {

// Decimal only, and address is written only on success. The range is tested on the wide value,
// since 256 cast to uint8_t would become 0.
bool ParseAddress(const QString& text, uint8_t& address, QString& error)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value < 1 || value > 255) {
        error = QStringLiteral("bad bus address \"%1\" (1..255 expected)").arg(text);
        return false;
    }
    address = uint8_t(value);
    return true;
}

// Reads with the C locale, so the decimal separator is a point whatever the system's settings are.
// The value is overwritten even when parsing fails, so pass a local and not a live setting; what
// names the quantity in the message.
bool ParseNumber(const QString& text, const char* what, double& value, QString& error)
{
    bool ok = false;
    value = QLocale::c().toDouble(text, &ok);
    if (!ok) {
        error = QStringLiteral("bad %1 \"%2\" (a number expected)").arg(QLatin1String(what), text);
        return false;
    }
    return true;
}

// Both bounds are inclusive. As in ParseNumber, value may already hold a refused number when this
// returns false, so it must not be used then.
bool ParseInt(const QString& text, const char* what, int low, int high, int& value, QString& error)
{
    bool ok = false;
    value = text.toInt(&ok, 10);
    if (!ok || value < low || value > high) {
        error = QStringLiteral("bad %1 \"%2\" (%3..%4 expected)").arg(QLatin1String(what), text).arg(low).arg(high);
        return false;
    }
    return true;
}

// Expects words to be non-empty and words[0] to be one of the five line commands. The first four
// are matched by name; whatever is left is handled as chunk, so a new line command needs its own
// branch above that part as well as an entry in the caller's test.
TSimCommandResult ExecuteLineCommand(TLineSettings& line, const QStringList& words, QString& error)
{
    const QString& name = words[0];
    const int args = int(words.size()) - 1;
    if (name == QLatin1String("echo")) {
        // The count is tested first, which keeps words[1] from being read when the command stands
        // alone.
        if (args != 1 || (words[1] != QLatin1String("on") && words[1] != QLatin1String("off"))) {
            error = QStringLiteral("usage: echo on|off");
            return TSimCommandResult::Error;
        }
        line.Echo = words[1] == QLatin1String("on");
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("baud")) {
        int rate = 0;
        if (args != 1) {
            error = QStringLiteral("usage: baud RATE");
            return TSimCommandResult::Error;
        }
        // Zero is allowed, because it switches pacing off.
        if (!ParseInt(words[1], "baud rate", 0, 1000000, rate, error))
            return TSimCommandResult::Error;
        line.BaudRate = rate;
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("collide")) {
        if (args != 1 || (words[1] != QLatin1String("on") && words[1] != QLatin1String("off"))) {
            error = QStringLiteral("usage: collide on|off");
            return TSimCommandResult::Error;
        }
        line.Collide = words[1] == QLatin1String("on");
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("babble")) {
        int ms = 0;
        if (args != 1) {
            error = QStringLiteral("usage: babble MS | babble off");
            return TSimCommandResult::Error;
        }
        // The word off skips the parsing and leaves ms at 0, the value for no babble. A typed 0 is
        // refused, since the range starts at 1.
        if (words[1] != QLatin1String("off") && !ParseInt(words[1], "babble interval", 1, 60000, ms, error))
            return TSimCommandResult::Error;
        line.BabbleMs = ms;
        return TSimCommandResult::Ok;
    }
    // chunk SIZE MS | chunk off
    if (args == 1 && words[1] == QLatin1String("off")) {
        line.ChunkSize = 0;
        line.ChunkSpacingMs = 0;
        return TSimCommandResult::Ok;
    }
    int size = 0, ms = 0;
    if (args != 2) {
        error = QStringLiteral("usage: chunk SIZE MS | chunk off");
        return TSimCommandResult::Error;
    }
    // Both numbers must parse before either is stored, so "chunk 8 x" keeps the old size and
    // spacing. The size starts at 1 because 0 means no splitting; a spacing of 0 is valid.
    if (!ParseInt(words[1], "piece size", 1, 4096, size, error) || !ParseInt(words[2], "spacing", 0, 60000, ms, error))
        return TSimCommandResult::Error;
    line.ChunkSize = size;
    line.ChunkSpacingMs = ms;
    return TSimCommandResult::Ok;
}

} // namespace

// Builds a meter without adding it to a bus, so a duplicate address is not noticed here. For
// example, "5:1234:2.5:100" gives address 5, serial number 1234, flow 2.5, first counter 100 and
// second counter 0. Empty parts are kept by the split, so "5::2.5:100" has four parts and fails on
// its serial number.
std::optional<TMeterModel> ParseMeterSpec(const QString& text, QString& error)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 4 || parts.size() > 5) {
        error = QStringLiteral("bad meter \"%1\" (ADDR:SERIAL:FLOW:COUNTER1[:COUNTER2] expected)").arg(text);
        return std::nullopt;
    }
    uint8_t address = 0;
    if (!ParseAddress(parts[0], address, error))
        return std::nullopt;
    bool ok = false;
    const uint serial = parts[1].toUInt(&ok, 10);
    if (!ok) {
        error = QStringLiteral("bad serial number \"%1\" (0..4294967295 expected)").arg(parts[1]);
        return std::nullopt;
    }
    // The second counter stays 0 when left out; the size test also guards parts[4].
    double flow = 0, counter1 = 0, counter2 = 0;
    if (!ParseNumber(parts[2], "flow", flow, error) || !ParseNumber(parts[3], "counter", counter1, error)
        || (parts.size() == 5 && !ParseNumber(parts[4], "counter", counter2, error)))
        return std::nullopt;
    return TMeterModel(address, serial, flow, counter1, counter2);
}

// Returns Empty for a blank line and Quit for the caller to act on; error is written only when the
// result is Error.
TSimCommandResult ExecuteSimCommand(TMeterBus& bus, const QString& line, QString& error)
{
    // Tabs and repeated spaces collapse to single spaces, so "  silent   5 " gives two words.
    // Names are compared as typed, so case matters.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return TSimCommandResult::Empty;
    const QString& name = words[0];
    if (name == QLatin1String("quit")) {
        if (words.size() != 1) {
            error = QStringLiteral("usage: quit");
            return TSimCommandResult::Error;
        }
        return TSimCommandResult::Quit;
    }

    // Taken out before the table lookup, because these commands have no meter address as their
    // first argument.
    if (name == QLatin1String("echo") || name == QLatin1String("baud") || name == QLatin1String("chunk")
        || name == QLatin1String("collide") || name == QLatin1String("babble"))
        return ExecuteLineCommand(bus.Line(), words, error);

    // Argument counts leave out the command name but include the address. With MinArgs at least 1
    // in each row, words[1] exists once the count has been checked, and the branches below rely on
    // the same limits for their later words.
    struct TShape {
        const char* Name;
        int MinArgs;
        int MaxArgs;
        const char* Usage;
    };
    // A new command needs a row here, a branch below and a mention in the unknown command message.
    // A row without a branch would reach the end of the function and set the fault to None.
    static const TShape shapes[] = {
        {"silent", 1, 1, "silent ADDR"},
        {"ok", 1, 1, "ok ADDR"},
        {"badcrc", 1, 2, "badcrc ADDR [once]"},
        {"exception", 2, 2, "exception ADDR CODE"},
        {"garbage", 1, 1, "garbage ADDR"},
        {"short", 1, 1, "short ADDR"},
        {"split", 2, 2, "split ADDR MS"},
        {"set", 3, 4, "set ADDR FLOW COUNTER1 [COUNTER2]"},
        {"delay", 2, 2, "delay ADDR MS"},
        {"late", 2, 2, "late ADDR MS"},
        {"noise", 2, 3, "noise ADDR echo|answer|off [BYTE]"},
        {"trail", 2, 3, "trail ADDR COUNT [BYTE]"},
        {"framegap", 2, 2, "framegap ADDR on|off"},
        {"echoflip", 2, 2, "echoflip ADDR on|off"},
        {"twin", 2, 3, "twin ADDR SERIAL MS | twin ADDR off"},
    };
    const TShape* shape = nullptr;
    for (const auto& s : shapes)
        if (name == QLatin1String(s.Name))
            shape = &s;
    if (!shape) {
        error = QStringLiteral("unknown command \"%1\" (silent, ok, badcrc, exception, garbage, short, split, set, "
                               "delay, late, noise, trail, framegap, echoflip, twin, echo, baud, chunk, collide, "
                               "babble, quit)")
                    .arg(name);
        return TSimCommandResult::Error;
    }
    // "set 5 2.5 100" has four words and so three arguments, within the 3 to 4 allowed.
    const int args = int(words.size()) - 1;
    if (args < shape->MinArgs || args > shape->MaxArgs) {
        error = QStringLiteral("usage: %1").arg(QLatin1String(shape->Usage));
        return TSimCommandResult::Error;
    }
    uint8_t address = 0;
    if (!ParseAddress(words[1], address, error))
        return TSimCommandResult::Error;
    TMeterModel* meter = bus.Find(address);
    if (!meter) {
        error = QStringLiteral("no meter at bus address %1").arg(address);
        return TSimCommandResult::Error;
    }

    if (name == QLatin1String("set")) {
        // Starting from the meter's present second counter means that leaving out COUNTER2 keeps
        // it, whereas flow and the first counter are always replaced.
        double flow = 0, counter1 = 0, counter2 = meter->Counter2();
        if (!ParseNumber(words[2], "flow", flow, error) || !ParseNumber(words[3], "counter", counter1, error)
            || (args == 4 && !ParseNumber(words[4], "counter", counter2, error)))
            return TSimCommandResult::Error;
        meter->SetValues(flow, counter1, counter2);
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("exception")) {
        int code = 0;
        // Any non-zero byte is accepted, not just the codes in MeterException, so a master can be
        // tried with codes this meter would not normally send.
        if (!ParseInt(words[2], "exception code", 1, 255, code, error))
            return TSimCommandResult::Error;
        meter->SetFault(TMeterFault::Exception, code);
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("split")) {
        int ms = 0;
        if (!ParseInt(words[2], "pause", 0, 60000, ms, error))
            return TSimCommandResult::Error;
        meter->SetFault(TMeterFault::Split, ms);
        return TSimCommandResult::Ok;
    }
    // The two share their parsing and range; delay lasts until changed, while late applies to one
    // answer.
    if (name == QLatin1String("delay") || name == QLatin1String("late")) {
        int ms = 0;
        if (!ParseInt(words[2], "time", 0, 60000, ms, error))
            return TSimCommandResult::Error;
        if (name == QLatin1String("delay"))
            meter->SetReplyDelay(ms);
        else
            meter->SetLateOnce(ms);
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("noise")) {
        const QString& place = words[2];
        // The default matches that of SetNoise. A given byte is read as decimal, so 255 is
        // accepted and 0xFF is not. It is checked before the place, so "noise 5 off 300" reports
        // the range while "noise 5 off 3" gets the usage text, as off takes no byte.
        int byte = 0xFF;
        if (args == 3 && !ParseInt(words[3], "noise byte", 0, 255, byte, error))
            return TSimCommandResult::Error;
        if (place == QLatin1String("echo"))
            meter->SetNoise(TNoisePlace::BeforeEcho, uint8_t(byte));
        else if (place == QLatin1String("answer"))
            meter->SetNoise(TNoisePlace::BeforeAnswer, uint8_t(byte));
        else if (place == QLatin1String("off") && args == 2)
            meter->SetNoise(TNoisePlace::None);
        else {
            error = QStringLiteral("usage: noise ADDR echo|answer|off [BYTE]");
            return TSimCommandResult::Error;
        }
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("trail")) {
        int count = 0, byte = 0x00;
        if (!ParseInt(words[2], "byte count", 0, 255, count, error)
            || (args == 3 && !ParseInt(words[3], "trailing byte", 0, 255, byte, error)))
            return TSimCommandResult::Error;
        // A count of 0 turns the trailing bytes off, so this command has no separate off word.
        meter->SetTrailing(count, uint8_t(byte));
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("framegap") || name == QLatin1String("echoflip")) {
        if (words[2] != QLatin1String("on") && words[2] != QLatin1String("off")) {
            error = QStringLiteral("usage: %1").arg(QLatin1String(shape->Usage));
            return TSimCommandResult::Error;
        }
        const bool on = words[2] == QLatin1String("on");
        if (name == QLatin1String("framegap"))
            meter->SetFramesBySilence(on);
        else
            meter->SetEchoFlip(on);
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("twin")) {
        if (args == 2 && words[2] == QLatin1String("off")) {
            // The gap of -1 is what removes the twin, since HasTwin tests only that; a serial
            // number of 0 alone would not.
            meter->SetTwin(0, -1);
            return TSimCommandResult::Ok;
        }
        bool ok = false;
        const uint serial = words[2].toUInt(&ok, 10);
        int gap = 0;
        // Catches both a missing gap, as in "twin 5 1234", and a serial number that is no number,
        // as in "twin 5 off 10".
        if (args != 3 || !ok) {
            error = QStringLiteral("usage: %1").arg(QLatin1String(shape->Usage));
            return TSimCommandResult::Error;
        }
        // A gap of 0 still means a twin, one that answers directly after the first meter.
        if (!ParseInt(words[3], "gap", 0, 60000, gap, error))
            return TSimCommandResult::Error;
        meter->SetTwin(serial, gap);
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("badcrc")) {
        if (args == 2 && words[2] != QLatin1String("once")) {
            error = QStringLiteral("usage: %1").arg(QLatin1String(shape->Usage));
            return TSimCommandResult::Error;
        }
        // Parameter 0 spoils the checksum of every answer until the fault is changed; BadCrcOnce
        // spoils one.
        meter->SetFault(TMeterFault::BadCrc, args == 2 ? BadCrcOnce : 0);
        return TSimCommandResult::Ok;
    }
    if (name == QLatin1String("ok")) {
        // Resets more than the fault: a delay, noise or twin set earlier goes too, so "ok" is not
        // just the reverse of "silent".
        meter->SetHealthy();
        return TSimCommandResult::Ok;
    }
    // The faults that take no parameter are chosen by name here, and SetFault's default stores 0
    // as the parameter.
    const TMeterFault fault = name == QLatin1String("silent")    ? TMeterFault::Silent
                              : name == QLatin1String("badcrc")  ? TMeterFault::BadCrc
                              : name == QLatin1String("garbage") ? TMeterFault::Garbage
                              : name == QLatin1String("short")   ? TMeterFault::Short
                                                                 : TMeterFault::None;
    meter->SetFault(fault);
    return TSimCommandResult::Ok;
}
