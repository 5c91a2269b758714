#include "CP1251.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <locale.h>
#endif

#ifdef Q_OS_WIN

QByteArray EncodeCP1251(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The conversion gives one "?" per UTF-16 unit; a character outside the BMP is one "?".
    QString units;
    units.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            units += QLatin1Char('?');
            ++i;
        } else {
            units += c.isSurrogate() ? QChar(QLatin1Char('?')) : c;
        }
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(units.utf16());
    const int len = static_cast<int>(units.size());
    // Flags 0: best-fit mapping on, "?" for the rest.
    const int n = WideCharToMultiByte(1251, 0, wide, len, nullptr, 0, "?", nullptr);
    QByteArray out(n, Qt::Uninitialized);
    WideCharToMultiByte(1251, 0, wide, len, out.data(), n, "?", nullptr);
    return out;
}

#else

namespace {

// Transliteration tables come from the LC_CTYPE locale in effect; C.UTF-8 makes the
// result independent of the user's locale.
class TFixedCtype {
public:
    TFixedCtype()
    {
        FLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!FLocale)
            FLocale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
        if (FLocale)
            FOld = uselocale(FLocale);
    }
    ~TFixedCtype()
    {
        if (FLocale) {
            uselocale(FOld);
            freelocale(FLocale);
        }
    }
    TFixedCtype(const TFixedCtype&) = delete;
    TFixedCtype& operator=(const TFixedCtype&) = delete;

private:
    locale_t FLocale = static_cast<locale_t>(nullptr);
    locale_t FOld = static_cast<locale_t>(nullptr);
};

// Length of the UTF-8 sequence that starts with the given byte (1 for a stray byte).
int Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

} // namespace

QByteArray EncodeCP1251(const QString& text)
{
    QByteArray in = text.toUtf8();   // lone surrogates become U+FFFD, which ends up as "?"
    if (in.isEmpty())
        return {};

    TFixedCtype ctype;
    iconv_t cd = iconv_open("CP1251//TRANSLIT", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        QByteArray out;   // no converter at all: keep ASCII, "?" for the rest
        for (QChar c : text)
            if (!c.isLowSurrogate())
                out.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
        return out;
    }

    QByteArray out;
    out.reserve(in.size());
    char* src = in.data();
    size_t srcLeft = static_cast<size_t>(in.size());
    char buf[256];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<int>(dst - buf));
        if (rc != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // A character without a transliteration (EILSEQ) or a cut sequence (EINVAL).
        out.append('?');
        const size_t skip = qMin<size_t>(srcLeft, Utf8SequenceLength(static_cast<unsigned char>(*src)));
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<int>(dst - buf));
    iconv_close(cd);
    return out;
}

#endif
