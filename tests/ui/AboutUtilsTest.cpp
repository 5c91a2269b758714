/*
 * Checks the program's version text and the vendor address. A small helper packs four numbers and
 * a flag mask into a TFileVersion, and a table of such values pins the exact output of
 * FormatVersionText. The GetVersionText test then builds its expectation from the VELMORA_VERSION
 * macros, first piece by piece and then through FormatVersionText, so its last check relies on the
 * format the table has pinned.
 */
#include "platform/AboutUtils.h"

#include <gtest/gtest.h>

namespace {

TFileVersion Version(quint16 major, quint16 minor, quint16 release, quint16 build, quint32 flags)
{
    TFileVersion v;
    // The cast comes before the shift because a quint16 promotes to int, where 65535 << 16 would
    // overflow. Major 1 and minor 5 give 0x00010005.
    v.FileVersionMS = (quint32(major) << 16) | minor;
    v.FileVersionLS = (quint32(release) << 16) | build;
    v.FileFlags = flags;
    return v;
}

} // namespace

TEST(FormatVersionText, BuildsNumberAndNamedFlagsForEveryCombination)
{
    struct Case {
        TFileVersion Version;
        const char* Expected;
    };
    const Case cases[] = {
        {Version(1, 5, 0, 372, 0), "1.5.0 build 372"},
        {Version(2, 0, 1, 15, 0), "2.0.1 build 15"},
        {Version(2, 0, 1, 15, 0x02), "2.0.1 build 15 [Beta]"},
        {Version(2, 0, 1, 15, 0x01), "2.0.1 build 15 [Debug]"},
        {Version(2, 0, 1, 15, 0x20), "2.0.1 build 15 [ Special build]"},
        {Version(2, 0, 1, 15, 0x03), "2.0.1 build 15 [Beta, Debug]"},
        {Version(2, 0, 1, 15, 0x22), "2.0.1 build 15 [Beta,  Special build]"},
        {Version(2, 0, 1, 15, 0x21), "2.0.1 build 15 [Debug,  Special build]"},
        {Version(2, 0, 1, 15, 0x23), "2.0.1 build 15 [Beta, Debug,  Special build]"},
        // Patched (4), private build (8) and inferred (16) are not named.
        {Version(2, 0, 1, 15, 0x1C), "2.0.1 build 15"},
        {Version(2, 0, 1, 15, 0x3F), "2.0.1 build 15 [Beta, Debug,  Special build]"},
        // Each part is unsigned 16-bit; the halves are not mixed up.
        {Version(65535, 1, 40000, 65535, 0), "65535.1.40000 build 65535"},
        // No build number: none shown.
        {Version(0, 0, 0, 0, 0), "0.0.0"},
        {Version(1, 0, 0, 0, 0x02), "1.0.0 [Beta]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        EXPECT_EQ(FormatVersionText(c.Version), QString::fromLatin1(c.Expected));
    }
}

TEST(GetVersionText, ShowsTheBuildsVersionAndFlags)
{
    const QString number =
        QStringLiteral("%1.%2.%3").arg(VELMORA_VERSION_MAJOR).arg(VELMORA_VERSION_MINOR).arg(VELMORA_VERSION_PATCH)
        + (VELMORA_VERSION_BUILD != 0 ? QStringLiteral(" build %1").arg(VELMORA_VERSION_BUILD) : QString());
    const QString text = GetVersionText();
    EXPECT_TRUE(text.startsWith(number)) << text.toStdString();
    // 0x23 joins 0x01, 0x02 and 0x20, the three bits that have a name in the table above. A mask
    // such as 0x1C has none of them, so the text must then end without a bracket.
    const bool named = (VELMORA_VERSION_FILEFLAGS & 0x23) != 0;
    EXPECT_EQ(text.endsWith(QLatin1Char(']')), named) << text.toStdString();
    EXPECT_EQ(text, FormatVersionText(Version(VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_PATCH,
                                              VELMORA_VERSION_BUILD, VELMORA_VERSION_FILEFLAGS)));
}

TEST(VendorUrl, IsTheBuildSetting)
{
    EXPECT_EQ(VendorUrl(), QStringLiteral(VELMORA_VENDOR_URL));
}
