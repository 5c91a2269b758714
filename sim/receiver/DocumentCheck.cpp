/*
 * Splits a received byte stream into documents, checks each against a fixed XML layout and formats
 * the outcome as a JSON object or a readable line. TDocumentSplitter works on raw bytes and keeps
 * the line breaks, because CheckDocument tests them. CheckDocument decodes the bytes, tests the
 * line layout, then lets TChecker parse the text into a TNode tree and walk it. Findings from
 * these stages collect in the Errors list of one TReceivedDocument, and a failed layout test does
 * not stop the later ones.
 */
#include "sim/receiver/DocumentCheck.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace {

const QString Declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>");

// A minimal element tree of the root line.
struct TNode {
    QString Name;
    QString Text;
    bool HasAttributes = false;
    QVector<TNode> Children;
};

class TChecker {
public:
    explicit TChecker(TReceivedDocument& Doc) : FDoc(Doc) {}

    // Keeps each message once: attributes on five channels give a single "<channel> has
    // attributes", while messages that carry a channel's position stay separate.
    void Error(const QString& Text)
    {
        if (!FDoc.Errors.contains(Text))
            FDoc.Errors.append(Text);
    }

    // Parses the text into a tree; false when it is not well-formed XML.
    bool Parse(const QString& Text, TNode& Root)
    {
        QXmlStreamReader r(Text);
        // The open elements from the root down to the current one. The pointers stay valid because
        // children are appended only to the innermost open element: a reallocation there moves its
        // closed children, none of which is still on the path.
        QVector<TNode*> path;
        bool haveRoot = false;
        while (!r.atEnd()) {
            switch (r.readNext()) {
            case QXmlStreamReader::StartElement: {
                TNode node;
                node.Name = r.name().toString();
                node.HasAttributes = !r.attributes().isEmpty();
                if (path.isEmpty()) {
                    Root = node;
                    haveRoot = true;
                    path.append(&Root);
                } else {
                    path.last()->Children.append(node);
                    path.append(&path.last()->Children.last());
                }
                break;
            }
            case QXmlStreamReader::EndElement: path.removeLast(); break;
            // A run of text can arrive in several pieces, for instance around a CDATA section, so
            // it is appended. Blanks between elements are kept too, since Sequence reports them.
            case QXmlStreamReader::Characters:
                if (!path.isEmpty())
                    path.last()->Text += r.text();
                break;
            case QXmlStreamReader::Comment: Error(QStringLiteral("comment in the document")); break;
            case QXmlStreamReader::ProcessingInstruction:
                if (haveRoot || r.processingInstructionTarget() != QLatin1String("xml"))
                    Error(QStringLiteral("processing instruction <?%1?> in the document")
                              .arg(r.processingInstructionTarget()));
                break;
            case QXmlStreamReader::DTD: Error(QStringLiteral("document type declaration in the document")); break;
            case QXmlStreamReader::EntityReference: Error(QStringLiteral("unknown entity &%1;").arg(r.name())); break;
            default: break;
            }
        }
        // After a syntax error CheckDocument does not use the partial tree: Structure is not run,
        // so the optional fields stay empty and Channels holds nothing.
        if (r.hasError()) {
            Error(QStringLiteral("not well-formed XML: %1 (line %2, column %3)")
                      .arg(r.errorString())
                      .arg(r.lineNumber())
                      .arg(r.columnNumber()));
            return false;
        }
        return haveRoot;
    }

    // Checks that Node holds exactly the named children in this order (a trailing
    // repeated name allowed when Repeat is set) and returns them by name.
    void Sequence(const TNode& Node, const QStringList& Names, const QString& Repeat = QString())
    {
        if (Node.HasAttributes)
            Error(QStringLiteral("<%1> has attributes").arg(Node.Name));
        if (!Node.Text.isEmpty()) {
            if (Node.Text.trimmed().isEmpty())
                Error(QStringLiteral("whitespace between elements in <%1>").arg(Node.Name));
            else
                Error(QStringLiteral("text in <%1> outside its elements").arg(Node.Name));
        }
        QStringList actual;
        for (const TNode& c : Node.Children)
            actual.append(c.Name);
        QStringList expected = Names;
        // Pads the expected list to the actual length: children datetime, channel, channel turn
        // [datetime] into [datetime, channel, channel], which matches. A foreign name still breaks
        // the equality, and with too few children nothing is padded.
        while (!Repeat.isEmpty() && expected.size() < actual.size())
            expected.append(Repeat);
        if (actual != expected) {
            Error(QStringLiteral("<%1> holds <%2>, expected <%3>%4")
                      .arg(Node.Name, actual.join(QStringLiteral("><")), Names.join(QStringLiteral("><")),
                           Repeat.isEmpty() ? QString() : QStringLiteral(" then any number of <%1>").arg(Repeat)));
        }
    }

    // The text of the first child with this name; checks that it is a plain text element.
    std::optional<QString> Leaf(const TNode& Parent, const QString& Name)
    {
        // A missing child yields nullopt without a message, because Structure has already run
        // Sequence on the parent, which reports it. Of duplicates the first is taken. An empty
        // element yields an empty string, not nullopt.
        for (const TNode& c : Parent.Children) {
            if (c.Name != Name)
                continue;
            if (c.HasAttributes)
                Error(QStringLiteral("<%1> has attributes").arg(Name));
            if (!c.Children.isEmpty())
                Error(QStringLiteral("<%1> holds elements instead of text").arg(Name));
            return c.Text;
        }
        return std::nullopt;
    }

    std::optional<qint64> Integer(const std::optional<QString>& Text, const QString& What, bool Signed)
    {
        if (!Text)
            return std::nullopt;
        // These patterns refuse forms that toLongLong would accept, such as "007", "+5" and "-0".
        static const QRegularExpression unsignedInt(QStringLiteral("^(0|[1-9][0-9]*)$"));
        static const QRegularExpression signedInt(QStringLiteral("^(0|-?[1-9][0-9]*)$"));
        bool ok = (Signed ? signedInt : unsignedInt).match(*Text).hasMatch();
        qint64 v = 0;
        // The pattern does not limit the length: "9223372036854775808" matches but exceeds qint64,
        // so toLongLong clears ok.
        if (ok)
            v = Text->toLongLong(&ok);
        if (!ok) {
            Error(QStringLiteral("%1 is not %2 integer: \"%3\"")
                      .arg(What, Signed ? QStringLiteral("a decimal") : QStringLiteral("an unsigned decimal"), *Text));
            return std::nullopt;
        }
        return v;
    }

    void Structure(const TNode& Root)
    {
        if (Root.Name != QLatin1String("driver")) {
            Error(QStringLiteral("root element is <%1>, expected <driver>").arg(Root.Name));
            return;
        }
        Sequence(Root, {QStringLiteral("info"), QStringLiteral("data")});
        const TNode* info = nullptr;
        const TNode* data = nullptr;
        for (const TNode& c : Root.Children) {
            if (c.Name == QLatin1String("info") && !info)
                info = &c;
            if (c.Name == QLatin1String("data") && !data)
                data = &c;
        }

        if (info) {
            Sequence(*info, {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("maxchannels")});
            FDoc.Id = Integer(Leaf(*info, QStringLiteral("id")), QStringLiteral("id"), false);
            if (FDoc.Id && *FDoc.Id <= 0)
                Error(QStringLiteral("id is not positive: %1").arg(*FDoc.Id));
            FDoc.Name = Leaf(*info, QStringLiteral("name"));
            FDoc.MaxChannels =
                Integer(Leaf(*info, QStringLiteral("maxchannels")), QStringLiteral("maxchannels"), false);
        }
        if (!data)
            return;

        Sequence(*data, {QStringLiteral("datetime")}, QStringLiteral("channel"));
        FDoc.DateTime = Leaf(*data, QStringLiteral("datetime"));
        // For "20240131235959123" the first eight digits give 31 January 2024 and the other nine
        // 23:59:59.123. Text that fails the test is reported but stays in DateTime.
        if (FDoc.DateTime) {
            static const QRegularExpression digits(QStringLiteral("^[0-9]{17}$"));
            // Date and time on their own: the sender's local time need not exist in this zone.
            if (!digits.match(*FDoc.DateTime).hasMatch()
                || !QDate::fromString(FDoc.DateTime->left(8), QStringLiteral("yyyyMMdd")).isValid()
                || !QTime::fromString(FDoc.DateTime->mid(8), QStringLiteral("HHmmsszzz")).isValid())
                Error(QStringLiteral("datetime is not yyyymmddhhnnsszzz: \"%1\"").arg(*FDoc.DateTime));
        }

        for (const TNode& c : data->Children) {
            if (c.Name != QLatin1String("channel"))
                continue;
            // Positions count channel elements alone, starting at 1, so a foreign element in
            // between does not shift them. A third channel numbered 4 gives "channel 3 has number
            // 4".
            const int position = FDoc.Channels.size() + 1;
            const QString what = QStringLiteral("channel %1").arg(position);
            Sequence(c, {QStringLiteral("number"), QStringLiteral("value"), QStringLiteral("status")});
            TReceivedChannel ch;
            ch.Number = Integer(Leaf(c, QStringLiteral("number")), what + QStringLiteral(" number"), false);
            ch.Value = Integer(Leaf(c, QStringLiteral("value")), what + QStringLiteral(" value"), true);
            ch.Status = Integer(Leaf(c, QStringLiteral("status")), what + QStringLiteral(" status"), false);
            if (ch.Number && *ch.Number != position)
                Error(QStringLiteral("%1 has number %2").arg(what).arg(*ch.Number));
            if (ch.Status && *ch.Status != 0 && *ch.Status != 1)
                Error(QStringLiteral("%1 has status %2, expected 0 or 1").arg(what).arg(*ch.Status));
            // The rule works one way: status 0 demands value 0, while status 1 may come with any
            // value, 0 included.
            if (ch.Status && *ch.Status == 0 && ch.Value && *ch.Value != 0)
                Error(QStringLiteral("%1 has status 0 but value %2").arg(what).arg(*ch.Value));
            FDoc.Channels.append(ch);
        }
        if (FDoc.MaxChannels && *FDoc.MaxChannels != FDoc.Channels.size())
            Error(QStringLiteral("maxchannels is %1 but the document holds %2 channels")
                      .arg(*FDoc.MaxChannels)
                      .arg(FDoc.Channels.size()));
    }

private:
    TReceivedDocument& FDoc;
};

} // namespace

bool DecodeCP1251(const QByteArray& Bytes, QString& Text)
{
    QStringDecoder decoder("windows-1251", QStringDecoder::Flag::Stateless);
    // The codec may be absent from the Qt build. Latin-1 then keeps the ASCII markup readable so
    // the other checks can still run, but the result is false for every input.
    if (!decoder.isValid()) {
        Text = QString::fromLatin1(Bytes);
        return false;
    }
    Text = decoder.decode(Bytes);
    // 0x98 is the one byte the code page leaves unassigned (decoders pass it as U+0098).
    return !decoder.hasError() && !Text.contains(QChar::ReplacementCharacter) && !Bytes.contains('\x98');
}

TReceivedDocument CheckDocument(const QByteArray& Bytes)
{
    TReceivedDocument doc;
    TChecker check(doc);

    QString text;
    if (!DecodeCP1251(Bytes, text))
        check.Error(QStringLiteral("bytes that code page 1251 does not define"));

    if (!text.endsWith(QLatin1String("\r\n")))
        check.Error(QStringLiteral("document not ended by CR LF"));
    // Once the pairs are folded to LF, a remaining CR was a lone one. A lone LF shows in the
    // counts: "a\r\nb\n" has two LF but one CR LF.
    QString lineText = text;
    lineText.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (lineText.contains(QLatin1Char('\r')) || text.count(QLatin1Char('\n')) != text.count(QLatin1String("\r\n")))
        check.Error(QStringLiteral("line break other than CR LF"));
    // The pair has to come first in the alternation; with a lone CR tried first, each CR LF would
    // count as two breaks.
    static const QRegularExpression anyBreak(QStringLiteral("\r\n|\r|\n"));
    // A final break leaves an empty last piece, which is dropped. Empty input therefore ends up
    // with no lines at all, hence the isEmpty test before the first line is compared.
    QStringList lines = text.split(anyBreak);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != 2)
        check.Error(QStringLiteral("%1 lines, expected 2 (declaration, root element)").arg(lines.size()));
    if (lines.isEmpty() || lines.first() != Declaration)
        check.Error(QStringLiteral("first line is not %1").arg(Declaration));
    // The parser skips blanks outside the root element; the layout does not allow them.
    if (lines.size() >= 2 && lines[1] != lines[1].trimmed())
        check.Error(QStringLiteral("whitespace around the root element"));

    TNode root;
    if (check.Parse(text, root))
        check.Structure(root);
    else if (doc.Errors.isEmpty())
        check.Error(QStringLiteral("no root element"));
    return doc;
}

namespace {

QJsonValue Json(const std::optional<qint64>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue Json(const std::optional<QString>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QString Text(const std::optional<qint64>& v)
{
    return v ? QString::number(*v) : QStringLiteral("?");
}

} // namespace

QByteArray ToJsonLine(const TReceivedDocument& Doc)
{
    QJsonArray channels;
    for (const TReceivedChannel& c : Doc.Channels) {
        QJsonObject o;
        o.insert(QStringLiteral("number"), Json(c.Number));
        o.insert(QStringLiteral("value"), Json(c.Value));
        o.insert(QStringLiteral("status"), Json(c.Status));
        channels.append(o);
    }
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json(Doc.Id));
    o.insert(QStringLiteral("name"), Json(Doc.Name));
    o.insert(QStringLiteral("maxchannels"), Json(Doc.MaxChannels));
    o.insert(QStringLiteral("datetime"), Json(Doc.DateTime));
    o.insert(QStringLiteral("channels"), channels);
    o.insert(QStringLiteral("errors"), QJsonArray::fromStringList(Doc.Errors));
    // QJsonObject sorts its keys, so they come out alphabetically rather than in the order
    // inserted above. Line breaks inside strings are escaped, which keeps the object on one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString ToTextLine(const TReceivedDocument& Doc)
{
    QString stamp = Doc.DateTime.value_or(QStringLiteral("?"));
    // CheckDocument leaves a faulty DateTime in place, so it is validated again.
    // "20240131235959123" becomes "31.01.2024 23:59:59.123"; other text is printed as it came.
    const QDate d = QDate::fromString(stamp.left(8), QStringLiteral("yyyyMMdd"));
    const QTime t = QTime::fromString(stamp.mid(8), QStringLiteral("HHmmsszzz"));
    if (stamp.size() == 17 && d.isValid() && t.isValid())
        stamp = d.toString(QStringLiteral("dd.MM.yyyy ")) + t.toString(QStringLiteral("HH:mm:ss.zzz"));
    // One arg() call fills all placeholders in a single pass; with chained calls a name containing
    // "%3" would receive the time stamp.
    QString line = QStringLiteral("id %1 \"%2\" %3").arg(Text(Doc.Id), Doc.Name.value_or(QStringLiteral("?")), stamp);
    for (const TReceivedChannel& c : Doc.Channels)
        line += QStringLiteral(" | %1: %2 (status %3)").arg(Text(c.Number), Text(c.Value), Text(c.Status));
    if (!Doc.Errors.isEmpty())
        line += QStringLiteral(" | ERRORS: ") + Doc.Errors.join(QStringLiteral("; "));
    return line;
}

void TDocumentSplitter::Feed(const QByteArray& Bytes)
{
    FPending += Bytes;
    // For "ab\ncd\nef" the loop hands over "ab\n" and "cd\n" and leaves "ef" pending, so a line
    // may arrive over several calls.
    int start = 0;
    for (int nl = FPending.indexOf('\n'); nl >= 0; nl = FPending.indexOf('\n', start)) {
        Line(FPending.mid(start, nl + 1 - start));
        start = nl + 1;
    }
    FPending.remove(0, start);
    // Bounds what is held between calls, even when no line break ever comes. The rest of a line
    // cut here begins the next document.
    if (FCurrent.size() + FPending.size() > MaxDocumentSize) {
        FCurrent += FPending;
        FPending.clear();
        Emit();
    }
}

void TDocumentSplitter::Line(const QByteArray& LineBytes)
{
    // The copy without its break serves the tests alone; FCurrent receives the bytes as they came.
    // LineBytes must end in LF, since its last byte is chopped without a look.
    QByteArray content = LineBytes;
    content.chop(1);
    if (content.endsWith('\r'))
        content.chop(1);
    // A new declaration closes an unfinished document first; appended before this test, it would
    // end up inside the old one.
    if (content.startsWith("<?xml") && !FCurrent.isEmpty())
        Emit();
    FCurrent += LineBytes;
    // The end tag must be the last thing on the line. With a blank after it, the document stays
    // open until the next declaration, the size limit or Finish.
    if (content.endsWith("</driver>") || FCurrent.size() > MaxDocumentSize)
        Emit();
}

void TDocumentSplitter::Emit()
{
    if (!FCurrent.isEmpty())
        FDone.append(FCurrent);
    FCurrent.clear();
}

QList<QByteArray> TDocumentSplitter::TakeDocuments()
{
    QList<QByteArray> done;
    done.swap(FDone);
    return done;
}

QList<QByteArray> TDocumentSplitter::Finish()
{
    // The pending rest bypasses Line and joins the open document, so a last "</driver>" without a
    // line break is delivered here. Documents completed earlier but not yet taken are returned as
    // well.
    FCurrent += FPending;
    FPending.clear();
    Emit();
    return TakeDocuments();
}
