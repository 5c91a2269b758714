/*
 * Pins down the contract of the bus types: the numeric values of the error kinds, the text and
 * codes carried by the exception built from them, and the byte layout behind the response buffer's
 * accessors. The exception takes its message from the kind and, for metErrorFunctionCode, also
 * from the device code passed with it. The frame buffer is written as raw bytes and read back
 * through its views, so a change of layout shows as a mismatch.
 */
#include "bus/ModbusTypes.h"

#include <gtest/gtest.h>

#include <type_traits>

static_assert(std::is_base_of_v<Exception, EModbus>, "EModbus is one of the system's exceptions");
static_assert(sizeof(TModBusDataBuffer) == 253, "data part of a frame");

TEST(TModbusErrorType, OrdinalsAreFixed)
{
    EXPECT_EQ(static_cast<int>(metWrongAddrResponce), 0);
    EXPECT_EQ(static_cast<int>(metNoResponse), 1);
    EXPECT_EQ(static_cast<int>(metWrongCRC), 2);
    EXPECT_EQ(static_cast<int>(metWrongFunctionCode), 3);
    EXPECT_EQ(static_cast<int>(metErrorFunctionCode), 4);
    EXPECT_EQ(static_cast<int>(metWrongDataCount), 5);
    EXPECT_EQ(static_cast<int>(metNotWriteData), 6);
    EXPECT_EQ(static_cast<int>(metOk), 7);
    EXPECT_EQ(static_cast<int>(metTwoDevices), 8) << "added after the fixed ones";
}

TEST(EModbus, MessageIsFixedByTheKind)
{
    struct Case {
        TModbusErrorType type;
        const char* message;
    };
    // metErrorFunctionCode is left out because its message includes the code; the next test covers
    // it.
    const Case cases[] = {
        {metWrongAddrResponce, "Неверный адрес устройства в ответе"},
        {metNoResponse, "Устройство не отвечает"},
        {metWrongCRC, "Ошибка контрольной суммы"},
        {metWrongFunctionCode, "Некорректный код функции в ответе"},
        {metWrongDataCount, "В ответе некорректное количество данных"},
        {metNotWriteData, "Ошибка записи данных"},
        {metOk, ""},
        {metTwoDevices, "На одном адресе отвечают два прибора"},
    };
    for (const auto& c : cases) {
        const EModbus e(c.type, 0);
        EXPECT_EQ(e.Message(), QString::fromUtf8(c.message)) << int(c.type);
        EXPECT_EQ(e.ErrType(), c.type);
        EXPECT_EQ(e.ModbusCode(), 0);
        EXPECT_STREQ(e.what(), c.message);
    }
}

TEST(EModbus, ExceptionResponseCarriesItsCodeInDecimal)
{
    const EModbus e(metErrorFunctionCode, 2);
    EXPECT_EQ(e.Message(), QString::fromUtf8("Ответ-сообщение об ошибке с кодом 2"));
    EXPECT_EQ(e.ModbusCode(), 2);
    EXPECT_EQ(EModbus(metErrorFunctionCode, 255).Message(), QString::fromUtf8("Ответ-сообщение об ошибке с кодом 255"));
}

TEST(TModBusResponseBuffer, ViewsReadTheFrameBytes)
{
    TModBusResponseBuffer r;
    r.Buff[0] = 7;
    r.Buff[1] = 4;
    r.Buff[2] = 0x18;
    // Index 254 is the last data byte: address and function code take 0 and 1, so data index 252
    // lands on 2 + 252.
    r.Buff[254] = 0x99;
    EXPECT_EQ(r.DeviceAddr(), 7);
    EXPECT_EQ(r.FunctionCode(), 4);
    EXPECT_EQ(r.MBPData()[0], 0x18);
    EXPECT_EQ(r.MBPData()[ModBusDataBufferSize - 1], 0x99);
}
