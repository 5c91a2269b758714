#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

// Checks of the telemetry documents the receiver takes: the declaration line
// <?xml version="1.0" encoding="windows-1251"?>, then the whole root element on one line,
// each line ended by CR LF, in code page 1251:
//   driver( info(id, name, maxchannels), data(datetime, channel(number, value, status)*) )
// with element text only, no attributes and no whitespace between elements.

struct TReceivedChannel {
    std::optional<qint64> Number;
    std::optional<qint64> Value;
    std::optional<qint64> Status;
};

struct TReceivedDocument {
    std::optional<qint64> Id;
    std::optional<QString> Name;
    std::optional<qint64> MaxChannels;
    std::optional<QString> DateTime; // the 17 digits as sent
    QVector<TReceivedChannel> Channels;
    QStringList Errors; // empty for a well-formed document
};

// Decodes code page 1251; false when a byte has no character there (0x98).
bool DecodeCP1251(const QByteArray& Bytes, QString& Text);

// Reads one document (its bytes including the final CR LF) and lists every departure from
// the layout.  What can be read is filled in even when there are errors.
TReceivedDocument CheckDocument(const QByteArray& Bytes);

// One JSON object: id, name, maxchannels, datetime, channels (number, value, status) and
// errors; unreadable fields are null.  No line break.
QByteArray ToJsonLine(const TReceivedDocument& Doc);
// One readable line: sender, time stamp, each channel's number, value and status, errors.
QString ToTextLine(const TReceivedDocument& Doc);

// Splits the bytes of one connection into documents.  A document runs from a line starting
// with "<?xml" (or from any other stray line) to the line that ends with "</driver>".
// Text between documents comes out as a document of its own (it then fails the checks);
// a document that grows beyond MaxDocumentSize without ending comes out cut.
class TDocumentSplitter {
public:
    static constexpr int MaxDocumentSize = 1024 * 1024;

    void Feed(const QByteArray& Bytes);
    // The documents completed so far, oldest first.
    QList<QByteArray> TakeDocuments();
    // At the end of the connection: what is left, as one last (incomplete) document.
    QList<QByteArray> Finish();

private:
    void Line(const QByteArray& LineBytes);
    void Emit();

    QByteArray FPending; // bytes after the last line break
    QByteArray FCurrent; // lines of the document being collected
    QList<QByteArray> FDone;
};
