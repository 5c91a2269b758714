#pragma once

#include "sim/meter/MeterModel.h"

#include <QString>
#include <optional>

// The simulator's text interface: the meters given on its command line and the commands
// it takes, one per line, while it runs.

// "ADDR:SERIAL:FLOW:COUNTER1[:COUNTER2]", e.g. "1:123456:3.75:1234.5:12.5".  Numbers in the
// C locale; flow and counters also take "nan" and "inf".  On failure returns nothing and
// puts the reason into error.
std::optional<TMeterModel> ParseMeterSpec(const QString& text, QString& error);

enum class TSimCommandResult { Ok, Error, Quit, Empty };

// Runs one command line on the bus:
//   silent ADDR | ok ADDR | badcrc ADDR [once] | exception ADDR CODE | garbage ADDR | short ADDR | split ADDR MS
//   set ADDR FLOW COUNTER1 [COUNTER2] | delay ADDR MS | late ADDR MS
//   noise ADDR echo|answer|off [BYTE] | trail ADDR COUNT [BYTE] | framegap ADDR on|off
//   echoflip ADDR on|off | twin ADDR SERIAL MS | twin ADDR off
//   echo on|off | baud RATE | chunk SIZE MS | chunk off | collide on|off | babble MS | babble off | quit
// ADDR is a meter's current bus address; BYTE is 0..255 in decimal (255 by default for noise,
// 0 for trailing bytes).
// A blank line is Empty.  Error puts the reason into error.
TSimCommandResult ExecuteSimCommand(TMeterBus& bus, const QString& line, QString& error);
