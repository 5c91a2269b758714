#pragma once

#include "tests/support/FakeMeterBus.h"
#include "tests/support/FakePort.h"

// The two meters the accounting tests run against, answering on a fake port: meter 1 at
// address 1 (serial 111, 3.5 m3/h, total 1000) and meter 2 at address 2 (serial 222,
// 1.5 m3/h, total 300).
inline void AttachTwoMeters(TFakeMeterBus& Bus, TFakePortState& Port)
{
    Bus.Meters[1] = TFakeMeter{111, 3.5f, 1000, 0};
    Bus.Meters[2] = TFakeMeter{222, 1.5f, 300, 0};
    Bus.Attach(Port);
}
