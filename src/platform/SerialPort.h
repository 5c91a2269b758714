#pragma once

#include "platform/BytePort.h"
#include "platform/Clock.h"

#include <memory>

// A real serial port on Qt SerialPort.  A port name may be a device path, so
// pseudo-terminals open too (modem-line calls they refuse are no error).  Open is
// exclusive; on Linux the driver is asked for low-latency delivery where it offers it.
// Setting another port name on an open port closes it and opens the new one.
// The custom rate opens at 9600 baud.  Reads and writes block the calling thread and
// need no running event loop; they are timed on the given clock's monotonic time, which
// must advance in real time.  A total read or write timeout of 0 waits at most 5 s.
// A port whose device fails while no call runs on it (unplugged, hung up) is closed from
// the event loop, so a dead handle never keeps the loop busy.
std::unique_ptr<IBytePort> CreateSerialPort(IClock& clock = SystemClock());

// Names of the serial ports the system knows, sorted as text without regard to case:
// "COM3" on Windows, device paths ("/dev/ttyUSB0") elsewhere.
QStringList EnumSerialPorts();
// The same, plus every entry of the given folders that is a character device or a link
// to one (such as links to the pseudo-terminals of a simulator).
QStringList EnumSerialPorts(const QStringList& extraFolders);
