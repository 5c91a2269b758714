#pragma once

#include "platform/BytePort.h"

#include <memory>

// Wraps a byte port and holds its read total timeout at a fixed value, whatever the code
// under test sets, so a scan of many silent addresses stays quick.  Everything else passes
// through unchanged.
//
//   auto port = std::make_unique<TReadTimeoutPort>(CreateSerialPort(), 30);
class TReadTimeoutPort final : public TBytePortWrapper {
public:
    TReadTimeoutPort(std::unique_ptr<IBytePort> inner, int readTotalMs)
        : TBytePortWrapper(std::move(inner)), FReadTotalMs(readTotalMs)
    {
        SetTimeouts(Inner().Timeouts());
    }

    void SetTimeouts(const TPortTimeouts& timeouts) override
    {
        TPortTimeouts t = timeouts;
        t.ReadTotalMultiplier = 0;
        t.ReadTotalConstant = FReadTotalMs;
        Inner().SetTimeouts(t);
    }

private:
    int FReadTotalMs;
};
