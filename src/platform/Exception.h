#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Common base of the system's exceptions: carries an operator-readable message.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// Failure of the serial port: open, close, purge, write or read.
class EComPort : public Exception {
public:
    using Exception::Exception;
};

// Failure to write or replace a file; the message names the path and the reason.
class EFileError : public Exception {
public:
    using Exception::Exception;
};
