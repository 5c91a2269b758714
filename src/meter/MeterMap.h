#pragma once

#include <cstdint>

// Where a meter model keeps what the programs read and write: register numbers, counts and the
// layout of the data block.  Registers travel high byte first; the lowest register of a wide
// value holds its lowest 16 bits.  A model that differs only in these is one more instance.
struct TMeterMap {
    // Input registers: the data block, read in one request.
    uint16_t Data;
    uint16_t DataCount;
    // Inside the data block: the flow (IEEE single, m3/h) and two volume counters (IEEE double,
    // m3); the volume is Counter1 - Counter2.
    uint16_t Flow;
    uint16_t Counter1;
    uint16_t Counter2;
    // Input: the serial number, 32-bit unsigned.
    uint16_t SerialNumber;
    uint16_t SerialNumberCount;
    // Input: the bus address (low byte).  Holding: readable; a write changes the address, the
    // access record written first.
    uint16_t DeviceAddr;
    // Holding, write-only: the access record, written whole with one multiple write.
    uint16_t AccessRecord;
    uint16_t AccessRecordCount;

    constexpr uint16_t DataEnd() const { return static_cast<uint16_t>(Data + DataCount - 1); }
    // Whether a register holds a value that starts at First and spans Count registers.
    static constexpr bool Within(uint16_t Reg, uint16_t First, uint16_t Count)
    {
        return Reg >= First && Reg - First < Count;
    }
};

// The Orvexa meter.  Input 100..101 flow, 102..103 zero (read with the data block), 104..107
// and 108..111 the counters, 440 the address, 570..571 the serial number; holding 440 the
// address, 201..210 the access record.
inline constexpr TMeterMap OrvexaMap{
    /*Data*/ 100,         /*DataCount*/ 12,         /*Flow*/ 100,       /*Counter1*/ 104, /*Counter2*/ 108,
    /*SerialNumber*/ 570, /*SerialNumberCount*/ 2,  /*DeviceAddr*/ 440,
    /*AccessRecord*/ 201, /*AccessRecordCount*/ 10,
};

// The data block must hold the flow and both counters.
constexpr bool DataBlockHoldsValues(const TMeterMap& Map)
{
    return Map.Flow >= Map.Data && Map.Flow + 2 <= Map.Data + Map.DataCount && Map.Counter1 >= Map.Data
           && Map.Counter1 + 4 <= Map.Data + Map.DataCount && Map.Counter2 >= Map.Data
           && Map.Counter2 + 4 <= Map.Data + Map.DataCount;
}
static_assert(DataBlockHoldsValues(OrvexaMap));
