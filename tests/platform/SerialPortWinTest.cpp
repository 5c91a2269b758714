// The Windows serial port: port list from the registry, failures, and (when a port that
// echoes every byte is named in VELMORA_TEST_ECHO_PORT) transfers under the driver's timeouts.
#include "platform/SerialPortWin.h"
#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A key of the current user's registry holding port values, removed again at the end.
class TRegistryPorts {
public:
    TRegistryPorts()
    {
        // The key lies under the current user, where no administrator rights are needed; missing
        // parent keys are created with it.
        FOk = ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &FKey, nullptr)
              == ERROR_SUCCESS;
    }
    ~TRegistryPorts()
    {
        // The handle is closed before the deletion, since a deleted key lingers until its last
        // handle is gone.
        if (FOk)
            ::RegCloseKey(FKey);
        ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    }
    TRegistryPorts(const TRegistryPorts&) = delete;
    TRegistryPorts& operator=(const TRegistryPorts&) = delete;

    bool Ok() const { return FOk; }
    // The registry takes the size in bytes with the closing zero: "COM2" is (4 + 1) * 2 = 10
    // bytes. The type can be changed to store a value that the port list has to skip.
    void Add(const wchar_t* name, const std::wstring& data, DWORD type = REG_SZ)
    {
        ASSERT_EQ(::RegSetValueExW(FKey, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                                   DWORD((data.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    static constexpr const wchar_t* kKey = L"Software\\TempVelmoraTest\\SERIALCOMM";

private:
    HKEY FKey = nullptr;
    bool FOk = false;
};

TEST(SerialPortWin, PortListIsTheRegistryDataSortedAsText)
{
    TRegistryPorts reg;
    ASSERT_TRUE(reg.Ok());
    // The port name is the data of a value; the device path is merely the value's name.
    reg.Add(L"\\Device\\Serial0", L"COM2");
    reg.Add(L"\\Device\\VCP0", L"COM10");
    reg.Add(L"\\Device\\Serial1", L"com3");
    reg.Add(L"\\Device\\Other", L"COM2");               // the same port twice
    reg.Add(L"\\Device\\Number", L"12", REG_EXPAND_SZ); // not a port name
    // Text order puts COM10 before COM2, because '1' sorts before '2'. The doubled COM2 appears
    // once, com3 keeps its case and the REG_EXPAND_SZ value is left out.
    EXPECT_EQ(SerialPortsUnderKey(HKEY_CURRENT_USER, TRegistryPorts::kKey), QStringList({"COM10", "COM2", "com3"}));
}

TEST(SerialPortWin, MissingKeyGivesNoPorts)
{
    // A missing key counts as having no ports and is not reported as a failure.
    EXPECT_TRUE(SerialPortsUnderKey(HKEY_CURRENT_USER, L"Software\\TempVelmoraTest\\NoSuchKey").isEmpty());
}

TEST(SerialPortWin, MissingPortRaisesAndStaysClosed)
{
    const auto port = CreateSerialPort();
    port->SetPortName(QStringLiteral("COM199"));
    try {
        port->Open();
        FAIL() << "no exception";
    } catch (const EComPort& e) {
        // The Russian text means "Could not open port COM199: ". Just this beginning is compared;
        // the reason after it is left open.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Не удалось открыть порт COM199: "))) << e.what();
    }
    EXPECT_FALSE(port->IsOpen());
    uint8_t byte = 0;
    EXPECT_THROW(port->Read(&byte, 1), EComPort);
    EXPECT_THROW(port->Write(&byte, 1), EComPort);
    EXPECT_THROW(port->Purge(true, true), EComPort);
    // Closing after a failed open must be harmless, so that cleanup code can call it without
    // asking first.
    EXPECT_NO_THROW(port->Close());
}

// Against a device that sends every byte back (scripts/windows links one to a COM port).
class SerialPortWinEcho : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the variable the tests are skipped: the skip leaves SetUp before a port is made,
        // and the test body does not run.
        FName = qEnvironmentVariable("VELMORA_TEST_ECHO_PORT");
        if (FName.isEmpty())
            GTEST_SKIP() << "VELMORA_TEST_ECHO_PORT names no echoing port";
        FPort = CreateSerialPort();
        FPort->SetPortName(FName);
        FPort->SetBaudRate(TBaudRate::br19200);
        FPort->Open();
        // An echo arriving late from an earlier test would otherwise be read as the answer in this
        // one.
        FPort->Purge(true, true);
    }

    QString FName;
    std::unique_ptr<IBytePort> FPort;
};

TEST_F(SerialPortWinEcho, BytesComeBackAndTheIntervalEndsTheRead)
{
    TPortTimeouts t;
    t.ReadInterval = 3;
    t.ReadTotalConstant = 1000;
    FPort->SetTimeouts(t);
    const std::vector<uint8_t> frame{0x01, 0x04, 0x02, 0x3a, 0x00, 0x02, 0xd1, 0x83};
    EXPECT_EQ(FPort->Write(frame.data(), int(frame.size())), int(frame.size()));
    std::vector<uint8_t> in(1024);
    // 1024 bytes are asked for and 8 come back. The 3 ms interval ends the read after the last of
    // them; the 1000 ms total bounds the wait when nothing comes.
    const int n = FPort->Read(in.data(), int(in.size()));
    ASSERT_EQ(n, int(frame.size()));
    in.resize(size_t(n));
    EXPECT_EQ(in, frame);
    const TReadPieces pieces = FPort->LastReadPieces();
    ASSERT_FALSE(pieces.empty());
    // Received accumulates, so the last piece equals the 8 bytes read and each piece before it
    // must be smaller.
    EXPECT_EQ(pieces.back().Received, n);
    for (std::size_t i = 1; i < pieces.size(); ++i)
        EXPECT_GT(pieces[i].Received, pieces[i - 1].Received);
}

TEST_F(SerialPortWinEcho, SilentLineEndsTheReadAfterTheTotalTimeout)
{
    TPortTimeouts t;
    t.ReadInterval = 3;
    t.ReadTotalConstant = 200;
    FPort->SetTimeouts(t);
    uint8_t in[16];
    // Nothing was written, so there is no echo and the 200 ms total ends the read.
    EXPECT_EQ(FPort->Read(in, int(sizeof in)), 0);
    EXPECT_TRUE(FPort->LastReadPieces().empty());
}

TEST_F(SerialPortWinEcho, PurgeDropsWaitingBytes)
{
    TPortTimeouts t;
    t.ReadInterval = 3;
    t.ReadTotalConstant = 300;
    FPort->SetTimeouts(t);
    const uint8_t out[3] = {1, 2, 3};
    ASSERT_EQ(FPort->Write(out, 3), 3);
    uint8_t first = 0;
    ASSERT_EQ(FPort->Read(&first, 1), 1); // the echo has arrived
    // The first flag alone is enough to drop received bytes. Of the three echoed bytes one has
    // been read; the other two would show up in the next read if they survived.
    FPort->Purge(true, false);
    uint8_t rest[8];
    EXPECT_EQ(FPort->Read(rest, int(sizeof rest)), 0);
}

// Wine hands out a second handle to an open device; Windows refuses it.
bool RunsUnderWine()
{
    // ntdll is loaded in every Windows process, so its handle can be looked up without loading or
    // freeing it. Wine's copy exports wine_get_version, which the one in Windows lacks.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

TEST_F(SerialPortWinEcho, SecondOpenOfTheSamePortIsRefused)
{
    if (RunsUnderWine())
        GTEST_SKIP() << "Wine does not enforce exclusive opening of a device";
    // SetUp has already opened FName through FPort, so this is a second claim on the same device.
    const auto second = CreateSerialPort();
    second->SetPortName(FName);
    EXPECT_THROW(second->Open(), EComPort);
    EXPECT_FALSE(second->IsOpen());
}

} // namespace
