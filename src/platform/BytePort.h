#pragma once

#include "platform/Exception.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

// Baud rates the port offers, by name ("Custom", "110" ... "256000").
enum TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { One, OneAndHalf, Two };

// Baud rate <-> its name; StrToBaudRate matches without regard to case and
// returns false for an unknown name.
QString BaudRateToStr(TBaudRate rate);
bool StrToBaudRate(const QString& text, TBaudRate& rate);
// The names in order, "Custom" first.
QStringList BaudRateNames();
// The rate as a number of bits per second; brCustom gives 0.
int BaudRateValue(TBaudRate rate);

struct TPortTimeouts {
    int ReadInterval = 0;        // ms of silence after a byte that end a read; 0 = none
    int ReadTotalMultiplier = 0; // ms per requested byte
    int ReadTotalConstant = 0;   // ms
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
};

// A piece of a read as it came out of the system: the bytes the read had received with it,
// and when it came, ms after the read began.
struct TReadPiece {
    int Received = 0;
    qint64 AtMs = 0;
};
using TReadPieces = std::vector<TReadPiece>;

// The byte stream the bus master talks to.  All failures raise EComPort
// naming the port and the system's reason.
class IBytePort {
public:
    virtual ~IBytePort() = default;

    virtual QString PortName() const = 0;
    virtual void SetPortName(const QString& name) = 0; // "COM1", "/dev/ttyUSB0", a pty path
    virtual TBaudRate BaudRate() const = 0;
    virtual void SetBaudRate(TBaudRate rate) = 0;
    virtual int DataBits() const = 0; // 5..8
    virtual void SetDataBits(int bits) = 0;
    virtual TParity Parity() const = 0;
    virtual void SetParity(TParity parity) = 0;
    virtual TStopBits StopBits() const = 0;
    virtual void SetStopBits(TStopBits bits) = 0;
    virtual TPortTimeouts Timeouts() const = 0;
    virtual void SetTimeouts(const TPortTimeouts& timeouts) = 0; // in force for the next read

    virtual bool IsOpen() const = 0;
    virtual void Open() = 0;  // exclusive; raises EComPort and stays closed on failure
    virtual void Close() = 0; // never raises
    // Discards pending received and/or pending outgoing bytes.
    virtual void Purge(bool input, bool output) = 0;
    // Blocks until the bytes are handed over or the write timeouts pass; returns the count written.
    virtual int Write(const uint8_t* data, int count) = 0;
    // Blocks until count bytes came, the read interval passed without a new byte
    // after the first, or the total timeout passed; returns the count received (0 = none).
    virtual int Read(uint8_t* buffer, int count) = 0;
    // The pieces in which the last Read received its bytes, in order (the last one's Received
    // is its count); empty when the port cannot tell or the read received nothing.
    virtual const TReadPieces& LastReadPieces() const
    {
        static const TReadPieces unknown;
        return unknown;
    }
};

// The settings a serial port keeps and their rules, for the ports of the platforms: each
// applies a changed line setting in ApplySetting.  A port starts as "COM1", 9600 baud, 8N1.
class TBytePortSettings : public IBytePort {
public:
    QString PortName() const override { return FName; }
    // Another name on an open port closes it and opens the new one.
    void SetPortName(const QString& name) override;
    TBaudRate BaudRate() const override { return FBaudRate; }
    void SetBaudRate(TBaudRate rate) override;
    int DataBits() const override { return FDataBits; }
    // Outside 5..8 raises EComPort and keeps the setting.
    void SetDataBits(int bits) override;
    TParity Parity() const override { return FParity; }
    void SetParity(TParity parity) override;
    TStopBits StopBits() const override { return FStopBits; }
    void SetStopBits(TStopBits bits) override;
    TPortTimeouts Timeouts() const override { return FTimeouts; }
    void SetTimeouts(const TPortTimeouts& timeouts) override { FTimeouts = timeouts; }

protected:
    enum class TLineSetting : uint8_t { BaudRate, DataBits, Parity, StopBits };
    // Hands the changed setting to the device; raises EComPort when an open port refuses it.
    // A closed port takes it at the next open.
    virtual void ApplySetting(TLineSetting setting) = 0;

    QString FName = QStringLiteral("COM1");
    TBaudRate FBaudRate = TBaudRate::br9600;
    int FDataBits = 8;
    TParity FParity = TParity::None;
    TStopBits FStopBits = TStopBits::One;
    TPortTimeouts FTimeouts;
};

// A byte port that passes every call to the port it wraps; ports built on it (the tool's scan
// line, test ports) override the calls they change.
class TBytePortWrapper : public IBytePort {
public:
    explicit TBytePortWrapper(std::unique_ptr<IBytePort> inner) : FInner(std::move(inner)) {}

    QString PortName() const override { return FInner->PortName(); }
    void SetPortName(const QString& name) override { FInner->SetPortName(name); }
    TBaudRate BaudRate() const override { return FInner->BaudRate(); }
    void SetBaudRate(TBaudRate rate) override { FInner->SetBaudRate(rate); }
    int DataBits() const override { return FInner->DataBits(); }
    void SetDataBits(int bits) override { FInner->SetDataBits(bits); }
    TParity Parity() const override { return FInner->Parity(); }
    void SetParity(TParity parity) override { FInner->SetParity(parity); }
    TStopBits StopBits() const override { return FInner->StopBits(); }
    void SetStopBits(TStopBits bits) override { FInner->SetStopBits(bits); }
    TPortTimeouts Timeouts() const override { return FInner->Timeouts(); }
    void SetTimeouts(const TPortTimeouts& timeouts) override { FInner->SetTimeouts(timeouts); }

    bool IsOpen() const override { return FInner->IsOpen(); }
    void Open() override { FInner->Open(); }
    void Close() override { FInner->Close(); }
    void Purge(bool input, bool output) override { FInner->Purge(input, output); }
    int Write(const uint8_t* data, int count) override { return FInner->Write(data, count); }
    int Read(uint8_t* buffer, int count) override { return FInner->Read(buffer, count); }
    const TReadPieces& LastReadPieces() const override { return FInner->LastReadPieces(); }

protected:
    IBytePort& Inner() const { return *FInner; }

private:
    std::unique_ptr<IBytePort> FInner;
};
