#pragma once

#include <QString>
#include <QtGlobal>

// Kind of outcome of a meter operation.
enum TOrvexaErrorType : quint8 {
    oxetOk,     // the operation succeeded
    oxetCOM,    // the serial port failed (opening, reading or writing it)
    oxetModbus, // the bus exchange failed (EModbus)
    oxetOrvexa, // any other failure
    // Two meters answer at the asked address (EModbus metTwoDevices): none of their figures
    // may be taken.
    oxetTwoDevices
};

// Outcome of a meter operation; Msg is the operator's text.  With oxetOk it is empty, or a
// warning that does not stop the meter's figures (a file that cannot be written).
struct TOrvexaErrorInfo {
    TOrvexaErrorType ErrType = oxetOk;
    QString Msg;

    static TOrvexaErrorInfo Create(TOrvexaErrorType errType, const QString& msg)
    {
        return TOrvexaErrorInfo{errType, msg};
    }
};

// One reading of a meter.  No data is both fields NaN; test with std::isnan, never by bits.
struct TOrvexaData {
    float Flow = 0;       // m3/h
    double SumVolume = 0; // m3

    static TOrvexaData Create(float flow, double sumVolume) { return TOrvexaData{flow, sumVolume}; }
    // The no-data value.
    static TOrvexaData NoData()
    {
        TOrvexaData d;
        d.Clear();
        return d;
    }
    // Sets the no-data value: quiet NaNs with the sign bit set (0xFFC00000, 0xFFF8000000000000).
    void Clear();
};
