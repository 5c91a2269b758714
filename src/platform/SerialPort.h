#pragma once

#include "BytePort.h"
#include "Clock.h"

#include <memory>

// A real serial port on Qt SerialPort.  Pseudo-terminal paths open too.
// Reads are timed on the given clock's monotonic time.
std::unique_ptr<IBytePort> CreateSerialPort(IClock& clock = SystemClock());

// Names of the serial ports the system knows (e.g. "COM3", "/dev/ttyUSB0"), sorted as text.
QStringList EnumSerialPorts();
