/*
 * Looks up the operator text of each bus error anew at every call, so a translator installed later
 * takes effect from the next call. The Russian literals are the lookup keys and come back
 * unchanged when no translation is found.
 */
#include "bus/ModbusStrConsts.h"

#include <QCoreApplication>

namespace {
QString Tr(const char* text)
{
    return QCoreApplication::translate("ModbusStrConsts", text);
}
} // namespace

QString SModbusWrongAddrResponce()
{
    return Tr("Неверный адрес устройства в ответе");
}
QString SModbusNoResponse()
{
    return Tr("Устройство не отвечает");
}
QString SModbusWrongCRC()
{
    return Tr("Ошибка контрольной суммы");
}
QString SModbusWrongFunctionCode()
{
    return Tr("Некорректный код функции в ответе");
}
QString SModbusErrorFunctionCode()
{
    // A translation must keep %d, because EModbus::MessageOf replaces it.
    return Tr("Ответ-сообщение об ошибке с кодом %d");
}
QString SModbusWrongDataCount()
{
    return Tr("В ответе некорректное количество данных");
}
QString SModbusNotWriteData()
{
    return Tr("Ошибка записи данных");
}
QString SModbusTwoDevices()
{
    return Tr("На одном адресе отвечают два прибора");
}
