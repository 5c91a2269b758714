// orvexa-read: reads serial number and data of meters on a LIN bus port and prints them.

#include "bus/BusTrace.h"
#include "bus/COMLIN.h"
#include "bus/ModbusTypes.h"
#include "bus/ModbusUtils.h"
#include "meter/MeterMap.h"
#include "platform/SerialPort.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace {

// Flushes after each line, so results and trace lines reach a pipe or log as they happen and not
// only when the program ends.
void Print(FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Seven significant digits, about what the single-precision flow register pair can carry, with no
// padding zeros: 12.5 gives "12.5" and 1234567.8 gives "1234568".
QString Flow(double value)
{
    return QString::number(value, 'g', 7);
}

// Always three decimals, so the last digit is a litre: 1234.5 gives "1234.500".
QString Volume(double value)
{
    return QString::number(value, 'f', 3);
}

// Prints each transaction's trace line.
class TPrintTrace final : public IBusObserver {
public:
    void OnBusTransaction(const TBusTransaction& Transaction) override
    {
        Print(stdout, FormatBusTransaction(Transaction));
    }
};

// Count registers from Reg; an answer with another count is refused, never printed.
void ReadRegisters(TCOMLINProtocol& bus, uint8_t addr, uint16_t reg, uint16_t count, uint16_t* regs)
{
    // The caller's array must hold count registers. The exception thrown on a mismatch is an
    // EModbus, so main reports it for this address and goes on to the next.
    if (bus.ReadInputRegisters(addr, reg, count, regs) != count)
        throw EModbus(metWrongDataCount, 0);
}

// One meter: serial number, then flow and counters (the data block), as OrvexaMap places them.
QString ReadMeter(TCOMLINProtocol& bus, uint8_t addr)
{
    const TMeterMap& map = OrvexaMap;
    std::vector<uint16_t> serial(map.SerialNumberCount, 0);
    ReadRegisters(bus, addr, map.SerialNumber, map.SerialNumberCount, serial.data());
    std::vector<uint16_t> regs(map.DataCount, 0);
    ReadRegisters(bus, addr, map.Data, map.DataCount, regs.data());

    // The map holds absolute register numbers, while regs begins at map.Data, so subtracting
    // map.Data turns each number into an index. With a block at 100 and a value at 104 the index
    // would be 4. A value read this way must lie wholly inside the DataCount registers fetched
    // above.
    const float flow = SingleOfRegisters(regs.data() + (map.Flow - map.Data));
    const double c1 = DoubleOfRegisters(regs.data() + (map.Counter1 - map.Data));
    const double c2 = DoubleOfRegisters(regs.data() + (map.Counter2 - map.Data));
    // The volume is the net one, counter 1 less counter 2, worked out here and not read from the
    // meter. The first arg call fills %1, and the four strings then fill %2 to %5 in order.
    return QStringLiteral("serial %1, flow %2 m3/h, counter 1 %3 m3, counter 2 %4 m3, volume %5 m3")
        .arg(U32OfRegisters(serial.data()))
        .arg(Flow(flow), Volume(c1), Volume(c2), Volume(c1 - c2));
}

// Exit status 2 marks a bad command line, apart from status 1 for a failed read or port.
int UsageError(const QString& text)
{
    Print(stderr, QStringLiteral("orvexa-read: %1\nTry 'orvexa-read --help'.").arg(text));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvexa-read"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reads the serial number, flow and volume counters of meters on a LIN bus port "
                       "(19200 baud, 8N1). Exits with 1 when any meter could not be read."));
    parser.addHelpOption();
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Read total timeout in milliseconds (default 1000)."),
                                           QStringLiteral("ms"), QStringLiteral("1000"));
    parser.addOption(timeoutOption);
    const QCommandLineOption verboseOption(
        QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Print every bus transaction: request, echo and answer bytes in hexadecimal, bytes "
                       "skipped, time to the answer's first and last byte, the longest pause inside it when "
                       "it came in bursts, outcome."));
    parser.addOption(verboseOption);
    parser.addPositionalArgument(QStringLiteral("port"), QStringLiteral("Serial port or pseudo-terminal path."));
    parser.addPositionalArgument(QStringLiteral("address"), QStringLiteral("Bus addresses 1..255."),
                                 QStringLiteral("address..."));
    // parse() reports errors back, where process() would end the program itself, so a bad option
    // takes the same route and exit status as the other usage errors.
    if (!parser.parse(QCoreApplication::arguments()))
        return UsageError(parser.errorText());
    // Tested before the positional arguments are counted, so --help works without a port or
    // address.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    const QStringList args = parser.positionalArguments();
    if (args.size() < 2)
        return UsageError(QStringLiteral("a port and at least one bus address are required"));
    bool ok = false;
    const int timeout = parser.value(timeoutOption).toInt(&ok);
    if (!ok || timeout < 1 || timeout > 60000)
        return UsageError(QStringLiteral("bad timeout \"%1\" (1..60000 expected)").arg(parser.value(timeoutOption)));
    std::vector<uint8_t> addresses;
    // Every address is checked before the port is opened, so a typing error in the last one stops
    // the run before anything is sent. The range test comes before the narrowing to uint8_t, which
    // would turn 257 into 1.
    for (int i = 1; i < args.size(); ++i) {
        const uint a = args[i].toUInt(&ok);
        if (!ok || a < 1 || a > 255)
            return UsageError(QStringLiteral("bad bus address \"%1\" (1..255 expected)").arg(args[i]));
        addresses.push_back(uint8_t(a));
    }

    int status = 0;
    // Two levels of handling: a failure in setting up the port ends the run through the outer
    // handler, while an EModbus from one meter is caught inside the loop.
    try {
        TCOMLINProtocol bus(TReconnectOption::Unavailable, CreateSerialPort());
        TPrintTrace trace;
        if (parser.isSet(verboseOption))
            bus.SetObserver(&trace);
        bus.SetPort(args[0]);
        bus.SetModbusBaudrate(TBaudRate::br19200);
        bus.SetReadTotalTimeout(timeout);
        bus.SetConnected(true);
        for (uint8_t a : addresses) {
            try {
                Print(stdout, QStringLiteral("address %1: %2").arg(a).arg(ReadMeter(bus, a)));
            } catch (const EModbus& e) {
                // The failure takes the place of the readings on stdout, so each address tried
                // still gets its line in the order asked.
                Print(stdout, QStringLiteral("address %1: %2").arg(a).arg(e.Message()));
                // Later successes leave this at 1, so one unread meter among several decides the
                // exit status.
                status = 1;
            }
        }
    } catch (const Exception& e) {
        Print(stderr, QStringLiteral("orvexa-read: %1").arg(e.Message()));
        return 1;
    }
    return status;
}
