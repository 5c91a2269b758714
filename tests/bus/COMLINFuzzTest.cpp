/*
 * Drives the bus master through 6000 random reads and writes over a scripted port whose responder
 * builds each reply from the request it is given. A call may return or throw EModbus; an exception
 * of another type escapes the loop and fails the test. Calls and replies draw from one generator
 * with a constant seed, so adding or removing a draw anywhere shifts everything after it.
 */
#include "bus/COMLINFrame.h"
#include "tests/bus/BusTestUtil.h"

#include <random>
#include <vector>

namespace {

// Random bus traffic: plain noise, frames with a valid checksum, both behind a full or partial
// echo, and lengths around the 8-bit wrap of the read count.
QByteArray RandomReply(std::mt19937& rng, const QByteArray& request)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto noise = [&](int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b.append(static_cast<char>(pick(0, 255)));
        return b;
    };
    QByteArray body;
    switch (pick(0, 4)) {
    case 0: body = noise(pick(0, 300)); break;
    case 1: { // checksum right, fields random
        body = noise(pick(0, 260));
        // The size check comes first because noise may be empty or a single byte, with no index 1
        // to overwrite.
        if (body.size() >= 2 && pick(0, 1))
            body[1] = request[1];
        body = WithCRC(body);
        break;
    }
    case 2: { // well-formed head, byte count at odds with the data
        body = request.left(2) + QByteArray(1, static_cast<char>(pick(0, 255))) + noise(pick(0, 12));
        body = WithCRC(body);
        break;
    }
    // Behind a full echo the total is 250 to 270 bytes, either side of 256: an 8-byte request gets
    // 242 to 262 bytes of noise. A request longer than the total picked makes the length negative,
    // and noise then returns an empty array.
    case 3: body = noise(pick(250, 270) - request.size()); break;
    default: { // the expected answer's layout, behind noise now and then
        const std::vector<uint8_t> sent(request.begin(), request.end());
        const TExpectedAnswer expected = TExpectedAnswer::ForRequest(sent);
        QByteArray answer = request.left(2);
        // Reads are answered with a byte count and that many data bytes, writes with the first six
        // bytes of the request.
        if (static_cast<uint8_t>(request[1]) <= mfReadInputRegisters)
            answer += QByteArray(1, static_cast<char>(expected.ByteCount)) + noise(expected.ByteCount);
        else
            answer = request.left(6);
        body = noise(pick(0, 1)) + WithCRC(answer);
        break;
    }
    }
    switch (pick(0, 2)) {
    case 0: return request + body;
    case 1: return request.left(pick(0, request.size())) + body;
    default: return body;
    }
}

} // namespace

TEST_F(BusFixture, AnyBytesFromTheBusGiveAResultOrEModbus)
{
    std::mt19937 rng(20231214);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    port->Responder = [&](const QByteArray& request) { return RandomReply(rng, request); };

    // Sized for the largest count drawn below, 130; raise both together. Writes send whatever
    // earlier reads left here.
    std::vector<uint16_t> regs(130);
    std::vector<bool> bits;
    int completed = 0;
    for (int i = 0; i < 6000; ++i) {
        const auto addr = static_cast<uint8_t>(pick(0, 255));
        const uint16_t reg = static_cast<uint16_t>(pick(0, 65535));
        const uint16_t count = static_cast<uint16_t>(pick(0, 130));
        try {
            switch (pick(0, 8)) {
            case 0: bus->ReadCoil(addr, reg); break;
            case 1: bus->ReadCoils(addr, reg, static_cast<uint16_t>(pick(0, 3000)), bits); break;
            case 2: bus->ReadInputBits(addr, reg, static_cast<uint16_t>(pick(0, 3000))); break;
            case 3: bus->ReadHoldingRegisters(addr, reg, count, regs.data()); break;
            case 4: bus->ReadInputRegisters(addr, reg, count, regs.data()); break;
            case 5: bus->ReadSingle(addr, reg, mrlInput); break;
            case 6: bus->ReadDouble(addr, reg, mrlHolding); break;
            case 7: bus->WriteHoldingRegister(addr, reg, count); break;
            // Only this call has a count of 0 raised to 1; the register block reads do get 0.
            default: bus->WriteHoldingRegisters(addr, reg, std::max<uint16_t>(count, 1), regs.data()); break;
            }
            ++completed;
        } catch (const EModbus&) {
        }
    }
    // Without this the test would also pass if every call threw.
    EXPECT_GT(completed, 0) << "the random answers never got through the checks";
}
