#pragma once

#include "platform/Exception.h"

#include <array>
#include <cstdint>

// Function codes of the bus.
enum TModbusFunction : uint8_t {
    mfReadCoils = 1,
    mfReadInputBits = 2,
    mfReadHoldingRegisters = 3,
    mfReadInputRegisters = 4,
    mfWriteCoil = 5,
    mfWriteHoldingRegister = 6,
    mfWriteCoils = 15,
    mfWriteHoldingRegisters = 16
};
// Bit set in the function code of an exception answer.
constexpr uint8_t ModbusExceptionFlag = 0x80;

// Exception codes an exception answer carries.
enum TModbusExceptionCode : uint8_t {
    mecIllegalFunction = 1,
    mecIllegalDataAddress = 2,
    mecIllegalDataValue = 3,
    mecDeviceFailure = 4
};

// The part of a frame that follows the address and the function code.
constexpr int ModBusDataBufferSize = 253;
using TModBusDataBuffer = std::array<uint8_t, ModBusDataBufferSize>;

// The last received frame.  Buff is the frame as received, byte 0 first; the other
// views read fixed places of it.
struct TModBusResponseBuffer {
    static constexpr int Size = 256;

    bool IsBuff = false; // variant tag, kept for the record's layout; nothing tests it
    std::array<uint8_t, Size> Buff{};

    uint8_t DeviceAddr() const { return Buff[0]; }
    uint8_t FunctionCode() const { return Buff[1]; }
    // Bytes 2 .. 254 of Buff.
    const uint8_t* MBPData() const { return Buff.data() + 2; }
    uint8_t* MBPData() { return Buff.data() + 2; }
};

// Ordinals are fixed (0 .. 7); kinds added later follow metOk.
enum TModbusErrorType : uint8_t {
    metWrongAddrResponce,
    metNoResponse,
    metWrongCRC,
    metWrongFunctionCode,
    metErrorFunctionCode,
    metWrongDataCount,
    metNotWriteData,
    metOk,
    // Two sound answers of the asked address came to one request: two meters share the
    // address, and neither answer can be told to be the right one.
    metTwoDevices
};

// Failure of a bus exchange.  The message is fixed by ErrType; ModbusCode is the exception
// code of an exception response and 0 for every other kind.
class EModbus : public Exception {
public:
    EModbus(TModbusErrorType ExceptionType, uint8_t ModbusErrCode);

    TModbusErrorType ErrType() const noexcept { return FErrType; }
    uint8_t ModbusCode() const noexcept { return FModbusCode; }

    // The operator text of an error kind.
    static QString MessageOf(TModbusErrorType ExceptionType, uint8_t ModbusErrCode);

private:
    TModbusErrorType FErrType;
    uint8_t FModbusCode;
};
