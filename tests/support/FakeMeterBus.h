#pragma once

#include "meter/MeterMap.h"
#include "tests/support/FakePort.h"

#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

// Meters on a fake LIN bus, answering a TFakePort's requests from the registers of OrvexaMap:
// input the data block (flow, counters), the address and the serial number; holding the
// access record and the address (a write moves the meter).  The line echoes every
// request, as the LIN bus does; a silent or absent meter leaves only the echo.
//
//   TFakeMeterBus bus;
//   bus.Meters[1] = TFakeMeter{123456, 3.75f, 1234.5, 12.5};
//   bus.Attach(portState);
struct TFakeMeter {
    quint32 Serial = 0;
    float Flow = 0;
    double Counter1 = 0;
    double Counter2 = 0;
    bool Silent = false;       // answers nothing
    uint8_t ExceptionCode = 0; // refuses every request with this code when not 0
};

class TFakeMeterBus {
public:
    std::map<uint8_t, TFakeMeter> Meters; // by bus address
    // Access record words of the last function-16 write, per address at the time.
    std::map<uint8_t, std::vector<uint16_t>> AccessRecords;

    void Attach(TFakePortState& state)
    {
        state.Echo = true;
        state.Responder = [this](const QByteArray& request) { return Answer(request); };
    }

    // Sets a meter's totalizer as counter 1 with counter 2 at 0.
    void SetTotal(uint8_t addr, double total)
    {
        Meters[addr].Counter1 = total;
        Meters[addr].Counter2 = 0;
    }

    QByteArray Answer(const QByteArray& request)
    {
        if (request.size() < 8)
            return {};
        const auto addr = static_cast<uint8_t>(request[0]);
        const auto code = static_cast<uint8_t>(request[1]);
        auto it = Meters.find(addr);
        if (it == Meters.end() || it->second.Silent)
            return {};
        TFakeMeter& m = it->second;
        QByteArray body;
        body.append(static_cast<char>(addr));
        if (m.ExceptionCode != 0) {
            body.append(static_cast<char>(code | 0x80));
            body.append(static_cast<char>(m.ExceptionCode));
            return WithCRC(body);
        }
        const uint16_t reg = Word(request, 2);
        const uint16_t count = Word(request, 4);
        switch (code) {
        case 4: {
            body.append(static_cast<char>(code));
            body.append(static_cast<char>(2 * count));
            for (uint16_t i = 0; i < count; ++i)
                AppendWord(body, InputRegister(m, addr, static_cast<uint16_t>(reg + i)));
            return WithCRC(body);
        }
        case 6: {
            if (reg == OrvexaMap.DeviceAddr) {
                const auto newAddr = static_cast<uint8_t>(count);
                const TFakeMeter moved = m;
                Meters.erase(it);
                Meters[newAddr] = moved;
            }
            return WithCRC(request.left(6));
        }
        case 16: {
            std::vector<uint16_t> words;
            for (uint16_t i = 0; i < count; ++i)
                words.push_back(Word(request, 7 + 2 * i));
            AccessRecords[addr] = words;
            return WithCRC(request.left(6));
        }
        default:
            body.append(static_cast<char>(code | 0x80));
            body.append(static_cast<char>(1));
            return WithCRC(body);
        }
    }

private:
    static uint16_t Word(const QByteArray& b, int at)
    {
        return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
    }
    static void AppendWord(QByteArray& b, uint16_t w)
    {
        b.append(static_cast<char>(w >> 8));
        b.append(static_cast<char>(w & 0xFF));
    }
    static uint16_t Part(uint64_t bits, int index) { return static_cast<uint16_t>(bits >> (16 * index)); }

    static uint16_t InputRegister(const TFakeMeter& m, uint8_t addr, uint16_t reg)
    {
        uint32_t flowBits;
        std::memcpy(&flowBits, &m.Flow, sizeof flowBits);
        uint64_t c1, c2;
        std::memcpy(&c1, &m.Counter1, sizeof c1);
        std::memcpy(&c2, &m.Counter2, sizeof c2);
        const TMeterMap& map = OrvexaMap;
        if (TMeterMap::Within(reg, map.Flow, 2))
            return Part(flowBits, reg - map.Flow);
        if (TMeterMap::Within(reg, map.Counter1, 4))
            return Part(c1, reg - map.Counter1);
        if (TMeterMap::Within(reg, map.Counter2, 4))
            return Part(c2, reg - map.Counter2);
        if (reg == map.DeviceAddr)
            return addr;
        if (TMeterMap::Within(reg, map.SerialNumber, map.SerialNumberCount))
            return Part(m.Serial, reg - map.SerialNumber);
        return 0;
    }
};
