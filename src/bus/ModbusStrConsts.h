#pragma once

#include <QString>

// Operator texts of the bus errors (translatable in the context "ModbusStrConsts").
QString SModbusWrongAddrResponce();
QString SModbusNoResponse();
QString SModbusWrongCRC();
QString SModbusWrongFunctionCode();
// Contains %d for the exception code.
QString SModbusErrorFunctionCode();
QString SModbusWrongDataCount();
QString SModbusNotWriteData();
// Two meters answer at the asked address.
QString SModbusTwoDevices();
