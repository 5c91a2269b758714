/*
 * Turns a bus error kind into the message an EModbus carries. The constructor builds the text
 * through the static MessageOf, which can also be called without throwing anything.
 */
#include "bus/ModbusTypes.h"

#include "bus/ModbusStrConsts.h"

QString EModbus::MessageOf(TModbusErrorType ExceptionType, uint8_t ModbusErrCode)
{
    switch (ExceptionType) {
    case metWrongAddrResponce: return SModbusWrongAddrResponce();
    case metNoResponse: return SModbusNoResponse();
    case metWrongCRC: return SModbusWrongCRC();
    case metWrongFunctionCode: return SModbusWrongFunctionCode();
    case metErrorFunctionCode:
        // The code goes in as decimal text: code 2 puts "2" in place of %d.
        return SModbusErrorFunctionCode().replace(QLatin1String("%d"), QString::number(ModbusErrCode));
    case metWrongDataCount: return SModbusWrongDataCount();
    case metNotWriteData: return SModbusNotWriteData();
    case metTwoDevices: return SModbusTwoDevices();
    // Success has no message and gets the empty string below.
    case metOk: break;
    }
    return QString();
}

EModbus::EModbus(TModbusErrorType ExceptionType, uint8_t ModbusErrCode)
    : Exception(MessageOf(ExceptionType, ModbusErrCode)), FErrType(ExceptionType), FModbusCode(ModbusErrCode)
{
}
