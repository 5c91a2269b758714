// The settings file reader on arbitrary bytes: parsing, the typed readers on every value,
// and a write into the parsed content.  Checks that a written value reads back, that a file
// with a byte order mark keeps it, and that the written bytes are a fixed point of reading
// and writing again.
#include "platform/IniFile.h"
#include "platform/Regional.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TIniContent ini(bytes);

    // The typed readers on the values of the first keys: a settings file has a few dozen.
    constexpr int KeysRead = 24;
    int keysRead = 0;
    const QStringList sections = ini.Sections();
    for (const QString& section : sections) {
        for (const QString& key : ini.Keys(section)) {
            if (++keysRead > KeysRead)
                break;
            QString text;
            if (!ini.Value(section, key, text))
                continue;
            double f = 0;
            qint64 i = 0;
            QDate d;
            (void)Regional::TryStrToFloatAnySeparator(text, f);
            (void)Regional::TryStrToInt64(text, i);
            (void)Regional::TryStrToDate(text, d, 2026);
        }
    }

    const QString section = sections.isEmpty() ? QStringLiteral("Device 1") : sections.first();
    const QString value = QStringLiteral("1040,125");
    ini.SetValues(section, {{QStringLiteral("VZeroDay"), value}, {QStringLiteral("Примечание"), QStringLiteral("ок")}});
    const QByteArray written = ini.Bytes();

    const TIniContent back(written);
    QString read;
    if (!back.Value(section, QStringLiteral("VZeroDay"), read) || read != value)
        std::abort();
    if (bytes.startsWith("\xEF\xBB\xBF") != written.startsWith("\xEF\xBB\xBF"))
        std::abort();
    if (back.Bytes() != written)
        std::abort();
    return 0;
}
