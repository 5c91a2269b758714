#pragma once

#include <cstdint>

// Register map of one meter.  Registers travel high byte first; the lowest register of a wide
// value holds its lowest 16 bits.
//   input 100..101   flow, IEEE single, m3/h
//   input 102..103   zero (read with the data block)
//   input 104..107   first volume counter, IEEE double, m3
//   input 108..111   second volume counter, same layout
//   input 440        bus address (low byte)
//   input 570..571   serial number, 32-bit unsigned
//   holding 440      bus address: readable; a write changes the address (access record first)
//   holding 201..210 access record, write-only, written whole with one multiple write
namespace OrvexaRegisters {
constexpr uint16_t Flow = 100;
constexpr uint16_t Counter1 = 104;
constexpr uint16_t Counter2 = 108;
// The data block: flow, the zero pair and both counters, read in one request.
constexpr uint16_t Data = Flow;
constexpr uint16_t DataCount = 12;
constexpr uint16_t DataEnd = Data + DataCount - 1;
constexpr uint16_t DeviceAddr = 440;
constexpr uint16_t SerialNumber = 570;
constexpr uint16_t SerialNumberCount = 2;
constexpr uint16_t AccessRecord = 201;
constexpr uint16_t AccessRecordCount = 10;
} // namespace OrvexaRegisters
