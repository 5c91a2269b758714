#include "platform/CP1251.h"

#include <QtGlobal>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#include <locale.h>
#endif

namespace {

constexpr char16_t kUndefined = 0x0098; // the character 0x98 decodes to

// The characters of the bytes 0x80..0xFF; the lower half is ASCII.
const char16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,     0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, kUndefined, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490,     0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406,     0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,     0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,     0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,     0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,     0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443,     0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// The byte of a character, -1 when the code page lacks it.
int ByteOf(char16_t u)
{
    if (u < 0x80)
        return u;
    for (int i = 0; i < 128; ++i)
        if (kHigh[i] == u)
            return 0x80 + i;
    return -1;
}

#ifdef Q_OS_WIN

// Windows' best-fit mapping of one character the code page lacks, "?" when it knows none.
class TClosest {
public:
    QByteArray Of(QChar c)
    {
        const wchar_t wide = static_cast<wchar_t>(c.unicode());
        char out[8];
        const int n = WideCharToMultiByte(1251, 0, &wide, 1, out, sizeof out, "?", nullptr);
        return n > 0 ? QByteArray(out, n) : QByteArray("?");
    }
};

#else

// The transliteration of one character the code page lacks, "?" when there is none.  The
// tables come from the LC_CTYPE locale in effect: C.UTF-8 makes them independent of the
// user's locale.
class TClosest {
public:
    TClosest()
    {
        FLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!FLocale)
            FLocale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
        if (FLocale)
            FOld = uselocale(FLocale);
        FConverter = iconv_open("CP1251//TRANSLIT", "UTF-8");
    }
    ~TClosest()
    {
        if (FConverter != kNoConverter)
            iconv_close(FConverter);
        if (FLocale) {
            uselocale(FOld);
            freelocale(FLocale);
        }
    }
    TClosest(const TClosest&) = delete;
    TClosest& operator=(const TClosest&) = delete;

    QByteArray Of(QChar c)
    {
        if (FConverter == kNoConverter)
            return "?";
        QByteArray in = QString(c).toUtf8();
        char* src = in.data();
        size_t srcLeft = static_cast<size_t>(in.size());
        char buf[32];
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t rc = iconv(FConverter, &src, &srcLeft, &dst, &dstLeft);
        const bool ok = rc != static_cast<size_t>(-1) && iconv(FConverter, nullptr, nullptr, &dst, &dstLeft) == 0;
        iconv(FConverter, nullptr, nullptr, nullptr, nullptr);
        return ok ? QByteArray(buf, static_cast<int>(dst - buf)) : QByteArray("?");
    }

private:
    static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
    locale_t FLocale = static_cast<locale_t>(nullptr);
    locale_t FOld = static_cast<locale_t>(nullptr);
    iconv_t FConverter = kNoConverter;
};

#endif

// Encodes Text; Missing gives the bytes of a character the code page lacks, and of U+0098
// unless KeepUndefined.  A surrogate pair or a lone surrogate becomes one "?".
template <typename TMissing>
QByteArray Encode(const QString& Text, bool KeepUndefined, TMissing Missing)
{
    QByteArray out;
    out.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text[i];
        if (c.isSurrogate()) {
            if (c.isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate())
                ++i;
            out.append('?');
            continue;
        }
        const int b = c.unicode() == kUndefined && !KeepUndefined ? -1 : ByteOf(c.unicode());
        if (b >= 0)
            out.append(static_cast<char>(b));
        else
            out.append(Missing(c));
    }
    return out;
}

} // namespace

QString DecodeCP1251(const QByteArray& Bytes)
{
    QString text(Bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < Bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(Bytes[i]);
        text[i] = QChar(b < 0x80 ? char16_t(b) : kHigh[b - 0x80]);
    }
    return text;
}

QByteArray EncodeCP1251Exact(const QString& Text)
{
    return Encode(Text, true, [](QChar) { return QByteArray("?"); });
}

QByteArray EncodeCP1251(const QString& Text)
{
    std::unique_ptr<TClosest> closest; // set up at the first character the code page lacks
    return Encode(Text, false, [&closest](QChar c) {
        if (c.unicode() == kUndefined)
            return QByteArray("?");
        if (!closest)
            closest = std::make_unique<TClosest>();
        return closest->Of(c);
    });
}
