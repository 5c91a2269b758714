#pragma once

#include "bus/COMLIN.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePort.h"

#include <gtest/gtest.h>

#include <memory>

// A bus master on a scripted fake port and a fake clock.
class BusFixture : public ::testing::Test {
protected:
    void SetUp() override { Make(TReconnectOption::Available); }

    void Make(TReconnectOption option, bool open = true)
    {
        bus.reset();
        auto fake = std::make_unique<TFakePort>();
        port = fake->SharedState();
        bus = std::make_unique<TCOMLINProtocol>(option, std::move(fake), clock);
        if (open)
            bus->SetConnected(true);
        port->Events.clear();
    }

    // Kind of the EModbus the call raises; metOk when it completes.
    template <class F>
    static TModbusErrorType ErrorOf(F&& call)
    {
        try {
            call();
        } catch (const EModbus& e) {
            return e.ErrType();
        }
        return metOk;
    }

    TFakeClock clock;
    std::shared_ptr<TFakePortState> port;
    std::unique_ptr<TCOMLINProtocol> bus;
};

// A frame body in hexadecimal with its checksum appended.
inline QByteArray Frame(const char* hex)
{
    return WithCRC(HexBytes(hex));
}
