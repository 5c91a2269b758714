/*
 * Checks, over a table of Windows, Unix and mixed paths, that PathWithExtension looks for the
 * extension only after the last slash or backslash.
 */
#include "accounting/FilePaths.h"

#include <gtest/gtest.h>

TEST(PathWithExtension, ReplacesOnlyTheExtensionOfTheLastComponent)
{
    // A dot in a folder name is no extension: "/opt/a.b/TempVelmora" gains ".dat", while
    // "TempVelmora.x.ini" loses only ".ini".
    const struct {
        const char* Path;
        const char* Ext;
        const char* Expected;
    } cases[] = {
        {"C:\\Program Files\\TempVelmora.exe", ".ini", "C:\\Program Files\\TempVelmora.ini"},
        {"/opt/a.b/TempVelmora.x.ini", ".dat", "/opt/a.b/TempVelmora.x.dat"},
        {"/opt/a.b/TempVelmora", ".dat", "/opt/a.b/TempVelmora.dat"},
        {"C:\\v.1\\TempVelmora", ".journal", "C:\\v.1\\TempVelmora.journal"},
        {"C:\\v.1/mixed\\TempVelmora.ini", ".dat", "C:\\v.1/mixed\\TempVelmora.dat"},
        {"TempVelmora.ini", ".dat", "TempVelmora.dat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathWithExtension(QString::fromUtf8(c.Path), QString::fromUtf8(c.Ext)), QString::fromUtf8(c.Expected))
            << c.Path;
}
