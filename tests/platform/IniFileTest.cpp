/*
 * Checks the settings file class by the exact bytes it leaves on disk and the values it reads
 * back. The tests put raw content at a path, read or change it through a TIniFile, and compare the
 * values or the whole file. The writing rules are that a change touches only its own lines apart
 * from line endings, that the file keeps its encoding, and that a failed write leaves the old
 * file. Typed reads fall back to the caller's default. The handler for unreadable values is shared
 * by all objects, so the test that sets it also clears it.
 */
#include "platform/IniFile.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include "tests/support/FileSizeLimit.h"
#endif
#include "tests/support/LocaleGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Today for the date reader.
const QDate Today(2026, 12, 15);

// Names a settings file in a fresh temporary folder without creating it, so a test without
// WriteRaw starts with no file.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FPath = FDir.filePath(QStringLiteral("TempVelmora.ini"));
    }

    // Replaces the whole content and writes the bytes as they are, with no conversion of line
    // endings or encoding.
    void WriteRaw(const QByteArray& bytes)
    {
        QFile f(FPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The marker text keeps a file that is absent apart from one that is empty, which the tests of
    // deleting and of empty groups need.
    QByteArray ReadRaw() const
    {
        QFile f(FPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir FDir;
    QString FPath;
};

// Names match without regard to case, and blanks around names and values are dropped. A pair of
// equal quotes is removed and guards the blanks inside it, while unequal quotes or a single one
// stay. Of repeated keys or sections the first wins. A line starting with ";" is a comment, but
// "#Key" is an ordinary key. A key line without "=" reads as the default, whereas "Key=" gives an
// empty value.
TEST_F(IniFileTest, ReadsValuesWithProfileFileRules)
{
    struct Case {
        const char* content;
        const char* section;
        const char* key;
        const char* expected; // "<def>" when the default comes back
    };
    const Case cases[] = {
        {"[LIN]\r\nPort=COM3\r\n", "LIN", "Port", "COM3"},
        {"[LIN]\r\nPort=COM3\r\n", "lin", "PORT", "COM3"},
        {"  [ LIN ]  \r\n  Port  =  COM3  \r\n", "LIN", "Port", "COM3"},
        {"[LIN]\nPort=COM3\n", "LIN", "Port", "COM3"},
        {"[LIN]\rPort=COM3\r", "LIN", "Port", "COM3"},
        {"[LIN]\r\nPort=COM3", "LIN", "Port", "COM3"},
        {"[A]\r\nKey=\"  spaced  \"\r\n", "A", "Key", "  spaced  "},
        {"[A]\r\nKey='single'\r\n", "A", "Key", "single"},
        {"[A]\r\nKey=\"mixed'\r\n", "A", "Key", "\"mixed'"},
        {"[A]\r\nKey=\"\r\n", "A", "Key", "\""},
        {"[A]\r\nKey=\"\"\r\n", "A", "Key", ""},
        {"[A]\r\nKey=a=b\r\n", "A", "Key", "a=b"},
        {"[A]\r\nKey=\r\n", "A", "Key", ""},
        {"[A]\r\nKey\r\n", "A", "Key", "<def>"},
        {"[A]\r\n;Key=1\r\n", "A", "Key", "<def>"},
        {"[A]\r\n  ;Key=1\r\n", "A", "Key", "<def>"},
        {"[A]\r\n#Key=1\r\n", "A", "#Key", "1"},
        {"[A]\r\nKey=1\r\nKey=2\r\n", "A", "Key", "1"},
        {"[A]\r\nKey=1\r\n[B]\r\nOther=2\r\n", "B", "Key", "<def>"},
        {"[A]\r\nKey=1\r\n[A]\r\nKey=2\r\n", "A", "Key", "1"},
        {"Key=1\r\n[A]\r\n", "A", "Key", "<def>"},
        {"[A]\r\nKey=1\r\n", "Missing", "Key", "<def>"},
        {"[QORADTCPClientTransmitter]\r\nHost=127.0.0.1\r\n", "QORADTCPClientTransmitter", "Host", "127.0.0.1"},
        {"\xEF\xBB\xBF[A]\r\nKey=1\r\n", "A", "Key", "1"},
        {"[Устройство]\r\nИмя=Счётчик №1\r\n", "устройство", "имя", "Счётчик №1"},
    };
    for (const Case& c : cases) {
        WriteRaw(QByteArray(c.content));
        // Opened anew for each case after the content is in place, so nothing read from an earlier
        // case can carry over.
        const TIniFile ini(FPath);
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), QStringLiteral("<def>")),
                  QString::fromUtf8(c.expected))
            << c.content;
    }
}

TEST_F(IniFileTest, MissingFileReadsAsDefaultsAndIsNotCreatedByReading)
{
    const TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadString("LIN", "Port", "COM1"), "COM1");
    EXPECT_EQ(ini.ReadInteger("LIN", "Address", 7), 7);
    EXPECT_FALSE(ini.SectionExists("LIN"));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // Reading must have no side effect, so the file is still absent after all the calls above.
    EXPECT_FALSE(QFile::exists(FPath));
}

// Each case starts from a file content (nullptr: no file), applies one change and
// expects the exact bytes of the file afterwards.
TEST_F(IniFileTest, WritesKeepTheFileAndProduceExactBytes)
{
    // The change runs on an object opened on the content in before, and after is the whole file
    // expected, or the marker of ReadRaw when there must be none.
    struct Case {
        const char* name;
        const char* before;
        std::function<void(TIniFile&)> change;
        const char* after;
    };
    // A new key goes directly below the last key line of its section, ahead of comments and empty
    // lines that follow: z lands between "x=1" and "; note". In a section without keys it goes
    // below the header. A change turns all line endings into CRLF, but deleting a missing key
    // leaves even an LF file as it is. Each line break character in a value becomes one blank, so
    // CR LF gives two.
    const Case cases[] = {
        {"first write creates the file", nullptr, [](TIniFile& i) { i.WriteString("LIN", "Port", "COM3"); },
         "[LIN]\r\nPort=COM3\r\n"},
        {"update in place keeps the file's spelling of the key", "[LIN]\r\nPort=COM1\r\nBaudRate=9600\r\n",
         [](TIniFile& i) { i.WriteString("lin", "PORT", "COM3"); }, "[LIN]\r\nPort=COM3\r\nBaudRate=9600\r\n"},
        {"new key goes after the section's last key line", "[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n",
         [](TIniFile& i) { i.WriteString("A", "z", "3"); }, "[A]\r\nx=1\r\nz=3\r\n; note\r\n\r\n[B]\r\ny=2\r\n"},
        {"new key into a section without keys", "[A]\r\n; only a comment\r\n[B]\r\ny=2\r\n",
         [](TIniFile& i) { i.WriteString("A", "x", "1"); }, "[A]\r\nx=1\r\n; only a comment\r\n[B]\r\ny=2\r\n"},
        {"new section goes to the end", "; head\r\n[A]\r\nx=1\r\n\r\n",
         [](TIniFile& i) { i.WriteString("B", "y", "2"); }, "; head\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
        {"unknown lines and order are kept", "; head\r\n[A]\r\nfoo\r\n  x = 1  \r\n#odd=line\r\n[Z]\r\nq=\"w\"\r\n",
         [](TIniFile& i) { i.WriteString("A", "y", "2"); },
         "; head\r\n[A]\r\nfoo\r\n  x = 1  \r\n#odd=line\r\ny=2\r\n[Z]\r\nq=\"w\"\r\n"},
        {"an updated line is written plainly", "[A]\r\n  x = \"1\"  \r\n",
         [](TIniFile& i) { i.WriteString("A", "X", "2"); }, "[A]\r\nx=2\r\n"},
        {"LF line endings become CRLF", "[A]\nx=1\n", [](TIniFile& i) { i.WriteString("A", "x", "2"); },
         "[A]\r\nx=2\r\n"},
        {"missing final line break", "[A]\r\nx=1", [](TIniFile& i) { i.WriteString("A", "y", "2"); },
         "[A]\r\nx=1\r\ny=2\r\n"},
        {"byte order mark is kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n", [](TIniFile& i) { i.WriteString("A", "x", "2"); },
         "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
        {"names are trimmed", nullptr, [](TIniFile& i) { i.WriteString(" A ", " x ", "1"); }, "[A]\r\nx=1\r\n"},
        {"a line break in a value cannot forge keys", "[A]\r\n",
         [](TIniFile& i) { i.WriteString("A", "x", "a\r\nPort=COM9"); }, "[A]\r\nx=a  Port=COM9\r\n"},
        {"UTF-8 text", nullptr,
         [](TIniFile& i) { i.WriteString(QStringLiteral("Прибор"), QStringLiteral("Имя"), QStringLiteral("Счётчик")); },
         "[\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80]\r\n\xD0\x98\xD0\xBC\xD1\x8F="
         "\xD0\xA1\xD1\x87\xD1\x91\xD1\x82\xD1\x87\xD0\xB8\xD0\xBA\r\n"},
        {"integer, bool and int64", nullptr,
         [](TIniFile& i) {
             i.WriteInteger("A", "i", -17);
             i.WriteBool("A", "t", true);
             i.WriteBool("A", "f", false);
             // 4294967296 is 2 to the power 32, one more than 32 bits can hold, so a value cut to
             // 32 bits would be written as 0.
             i.WriteInt64("A", "big", 4294967296LL);
         },
         "[A]\r\ni=-17\r\nt=1\r\nf=0\r\nbig=4294967296\r\n"},
        {"delete a key", "[A]\r\nx=1\r\n; keep\r\ny=2\r\n", [](TIniFile& i) { i.DeleteKey("a", "X"); },
         "[A]\r\n; keep\r\ny=2\r\n"},
        {"delete a missing key changes nothing", "[A]\nx=1\n", [](TIniFile& i) { i.DeleteKey("A", "nope"); },
         "[A]\nx=1\n"},
        {"erase a section with its lines", "; head\r\n[A]\r\nx=1\r\n; a's note\r\n[B]\r\ny=2\r\n",
         [](TIniFile& i) { i.EraseSection("a"); }, "; head\r\n[B]\r\ny=2\r\n"},
        {"erase a missing section leaves no file", nullptr, [](TIniFile& i) { i.EraseSection("A"); }, "<missing>"},
    };
    for (const Case& c : cases) {
        // The cases share one path, so the file of the previous case must go before a case that
        // starts with no file.
        QFile::remove(FPath);
        if (c.before)
            WriteRaw(QByteArray(c.before));
        TIniFile ini(FPath);
        c.change(ini);
        EXPECT_EQ(ReadRaw(), QByteArray(c.after)) << c.name;
    }
}

#ifdef Q_OS_WIN
// A file in code page 1251, as the profile functions of a Russian Windows write it, reads
// right and keeps that code page on any Windows, whatever the system's ANSI code page.
TEST_F(IniFileTest, CyrillicTextInCodePage1251WhateverTheAnsiCodePage)
{
    // Section, key and value are raw code page bytes, so the test does not depend on the encoding
    // of this source or of the system.
    const QByteArray file("[\xCF\xF0\xE8\xE1\xEE\xF0]\r\n\xC8\xEC\xFF=\xD1\xF7\xB8\xF2\xF7\xE8\xEA \xB9\x31\r\n");
    WriteRaw(file);
    TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadString(QStringLiteral("прибор"), QStringLiteral("имя"), QStringLiteral("<def>")),
              QStringLiteral("Счётчик №1"))
        << "ANSI code page " << ::GetACP();
    // The new key must be appended in the same code page, with the bytes before it unchanged.
    ini.WriteString(QStringLiteral("Прибор"), QStringLiteral("Место"), QStringLiteral("Ёмкость"));
    EXPECT_EQ(ReadRaw(), file + QByteArray("\xCC\xE5\xF1\xF2\xEE=\xA8\xEC\xEA\xEE\xF1\xF2\xFC\r\n"))
        << "ANSI code page " << ::GetACP();
}
#endif

TEST_F(IniFileTest, NumbersAndDatesFollowTheLocale)
{
    {
        // The locale lasts only for this block, and the file it leaves is read again in the next
        // one under another locale.
        TLocaleGuard ru(QStringLiteral("ru_RU"));
        TIniFile ini(FPath);
        ini.WriteFloat("Device 1", "V", 12.5);
        ini.WriteDate("Device 1", "Day", QDate(2023, 12, 13));
        // Under the Russian locale the number has a decimal comma and the date is day, month,
        // year.
        EXPECT_EQ(ReadRaw(), QByteArray("[Device 1]\r\nV=12,5\r\nDay=13.12.2023\r\n"));
        EXPECT_DOUBLE_EQ(ini.ReadFloat("Device 1", "V", 0), 12.5);
        EXPECT_EQ(ini.ReadDate("Device 1", "Day", QDate(), Today), QDate(2023, 12, 13));
    }
    {
        // The same file read under an English locale keeps its figures.
        TLocaleGuard en(QStringLiteral("en_US"));
        const TIniFile ini(FPath);
        // In English a comma groups digits, so "12,5" could be taken for 125. The default of -1
        // shows a fallback apart from a wrong figure.
        EXPECT_DOUBLE_EQ(ini.ReadFloat("Device 1", "V", -1), 12.5);
        EXPECT_EQ(ini.ReadDate("Device 1", "Day", QDate(2000, 1, 1), Today), QDate(2023, 12, 13));
    }
}

TEST_F(IniFileTest, TypedReadsFallBackToDefaults)
{
    // Each key holds one kind of text: hexadecimal, a number with blanks, a number with a tail, an
    // empty value, and booleans as 0, as another number and as a word.
    WriteRaw("[A]\r\nhex=0x1F\r\nneg= -5 \r\nbad=12abc\r\nempty=\r\nb0=0\r\nb2=2\r\nbx=yes\r\nf=1.5\r\n");
    TLocaleGuard en(QStringLiteral("en_US"));
    const TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadInteger("A", "hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("A", "neg", 0), -5);
    // "12abc" is refused as a whole and gives the default 9, not the 12 it starts with.
    EXPECT_EQ(ini.ReadInteger("A", "bad", 9), 9);
    EXPECT_EQ(ini.ReadInteger("A", "empty", 9), 9);
    EXPECT_EQ(ini.ReadInteger("A", "missing", 9), 9);
    EXPECT_EQ(ini.ReadInt64("A", "hex", 0), 31);
    EXPECT_FALSE(ini.ReadBool("A", "b0", true));
    EXPECT_TRUE(ini.ReadBool("A", "b2", false));
    // "yes" is no number, so the default decides; asking with both defaults proves that the word
    // itself has no meaning.
    EXPECT_TRUE(ini.ReadBool("A", "bx", true));
    EXPECT_FALSE(ini.ReadBool("A", "bx", false));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("A", "f", 0), 1.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("A", "bad", 2.5), 2.5);
}

TEST_F(IniFileTest, ListsSectionsAndKeysInFileOrder)
{
    // Holds a comment ahead of the sections, a commented key, a line without "=", an empty section
    // and a second [lin] that differs from the first only in case.
    WriteRaw("; "
             "c\r\n[LIN]\r\nPort=COM1\r\n;x=1\r\nBaudRate=9600\r\nflag\r\n[Empty]\r\n[lin]\r\nMore=1\r\n[Common]\r\nA="
             "1\r\n");
    const TIniFile ini(FPath);
    // The second [lin] is not listed again, and the name keeps the spelling of its first
    // appearance.
    EXPECT_EQ(ini.ReadSections(), QStringList({"LIN", "Empty", "Common"}));
    // Only the first of the two sections is read, so "More" is absent. The bare "flag" counts as a
    // key name, the commented ";x=1" does not.
    EXPECT_EQ(ini.ReadSection("Lin"), QStringList({"Port", "BaudRate", "flag"}));
    EXPECT_TRUE(ini.SectionExists("common"));
    EXPECT_FALSE(ini.SectionExists("Empty")) << "a section without keys counts as missing";
    EXPECT_FALSE(ini.SectionExists("Nope"));
    EXPECT_TRUE(ini.ValueExists("LIN", "baudrate"));
    // A key without "=" exists here, although reading its text gives the default.
    EXPECT_TRUE(ini.ValueExists("LIN", "flag"));
    EXPECT_FALSE(ini.ValueExists("LIN", "x"));
    EXPECT_FALSE(ini.ValueExists("Common", "Port"));
}

TEST_F(IniFileTest, RepeatedWritesOfOneValueLeaveOneLine)
{
    TIniFile ini(FPath);
    for (int i = 0; i < 5; ++i)
        ini.WriteInteger("Common", "Count", i);
    // Writing a value that is already there must not add a second line either.
    ini.WriteInteger("Common", "Count", 4);
    EXPECT_EQ(ReadRaw(), QByteArray("[Common]\r\nCount=4\r\n"));
}

TEST_F(IniFileTest, FailedWriteRaisesWithThePathAndKeepsTheOldFile)
{
    // The settings path is a folder: nothing can replace it, whoever runs the test.
    const QString blocked = FDir.filePath(QStringLiteral("blocked.ini"));
    ASSERT_TRUE(QDir().mkdir(blocked));
    TIniFile ini(blocked);
    try {
        ini.WriteString("A", "x", "1");
        FAIL() << "no exception";
    } catch (const EFileError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("blocked.ini"))) << e.what();
    }
    // The folder must still stand at the path after the failed replace.
    EXPECT_TRUE(QFileInfo(blocked).isDir());
}

// A file that exists but cannot be read must not be taken for an empty one: the write would then
// replace it with only the new key, and x=1 would be lost.
TEST_F(IniFileTest, UnreadableFileIsNotOverwritten)
{
    WriteRaw("[A]\r\nx=1\r\n");
    // With the read right gone, reading fails while the write right remains, so it is not a write
    // protection that saves the file.
    ASSERT_TRUE(QFile::setPermissions(FPath, QFileDevice::WriteOwner));
    QFile probe(FPath);
    if (probe.open(QIODevice::ReadOnly)) {
        QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        GTEST_SKIP() << "permissions do not restrict this user";
    }
    TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadString("A", "x", "def"), "def");
    EXPECT_THROW(ini.WriteString("A", "y", "2"), EFileError);
    // The read right is given back first, as ReadRaw could not open the file otherwise.
    QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(ReadRaw(), QByteArray("[A]\r\nx=1\r\n"));
}

// A group of keys written at once gives the bytes of the same keys written one by one.
TEST_F(IniFileTest, GroupWriteGivesTheBytesOfSequentialWrites)
{
    using TPairs = QList<QPair<QString, QString>>;
    // The group in values is written to one section, and after is the file that both ways of
    // writing must produce.
    struct Case {
        const char* name;
        const char* before; // nullptr: no file
        const char* section;
        TPairs values;
        const char* after;
    };
    // Known keys change where they stand, and new ones follow the last key in the order of the
    // group: with x in the file, the group n1, x, n2 gives x, n1, n2. Names are trimmed and
    // compared without regard to case inside the group too, so "x" and " X " share one line and
    // the later value stays.
    const Case cases[] = {
        {"new file",
         nullptr,
         "Device 1",
         {{"Serial", "111"}, {"LastDayVZeroDate", "14.12.2023"}, {"VZeroDay", "1000"}},
         "[Device 1]\r\nSerial=111\r\nLastDayVZeroDate=14.12.2023\r\nVZeroDay=1000\r\n"},
        {"existing keys updated in place, file order kept",
         "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n",
         "A",
         {{"y", "20"}, {"x", "10"}},
         "[A]\r\nx=10\r\ny=20\r\n[B]\r\nz=3\r\n"},
        {"mixed existing and new keys",
         "[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n",
         "A",
         {{"n1", "a"}, {"x", "2"}, {"n2", "b"}},
         "[A]\r\nx=2\r\nn1=a\r\nn2=b\r\n; note\r\n\r\n[B]\r\ny=2\r\n"},
        {"keys and section in other case",
         "[Device 1]\r\nSERIAL=5\r\nvzeroday=1\r\n",
         "device 1",
         {{"Serial", "111"}, {"VZeroDay", "7"}, {"VZeroWell", "8"}},
         "[Device 1]\r\nSERIAL=111\r\nvzeroday=7\r\nVZeroWell=8\r\n"},
        {"new section at the end",
         "; head\r\n[A]\r\nx=1\r\n",
         "B",
         {{"y", "2"}, {"z", "3"}},
         "; head\r\n[A]\r\nx=1\r\n[B]\r\ny=2\r\nz=3\r\n"},
        {"a key twice: the later value wins on one line", nullptr, "A", {{"x", "1"}, {" X ", "2"}}, "[A]\r\nx=2\r\n"},
        {"LF line endings become CRLF", "[A]\nx=1\n", "A", {{"x", "1"}, {"y", "2"}}, "[A]\r\nx=1\r\ny=2\r\n"},
        {"line breaks in names and values",
         nullptr,
         " A ",
         {{"x", "a\r\nPort=COM9"}, {"k\ny", "2"}},
         "[A]\r\nx=a  Port=COM9\r\nk y=2\r\n"},
        {"empty group writes nothing", nullptr, "A", {}, "<missing>"},
    };
    const QString seqPath = FDir.filePath(QStringLiteral("sequential.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(FPath);
        // QFile::copy does not overwrite, so the second file must be gone before the copy below.
        QFile::remove(seqPath);
        if (c.before) {
            WriteRaw(QByteArray(c.before));
            ASSERT_TRUE(QFile::copy(FPath, seqPath));
        }
        TIniFile(FPath).WriteValues(QString::fromUtf8(c.section), c.values);
        TIniFile sequential(seqPath);
        // An empty group makes no call here, so the second file stays absent just as the first one
        // must.
        for (const auto& kv : c.values)
            sequential.WriteString(QString::fromUtf8(c.section), kv.first, kv.second);
        QFile seq(seqPath);
        const QByteArray seqBytes = seq.open(QIODevice::ReadOnly) ? seq.readAll() : QByteArray("<missing>");
        EXPECT_EQ(ReadRaw(), QByteArray(c.after));
        // Compared with the other way of writing as well as with the fixed bytes, so a common
        // change of both is still noticed by the check above.
        EXPECT_EQ(ReadRaw(), seqBytes);
    }
}

#ifndef Q_OS_WIN
// The file may not grow past its size: the group's first key alone would fit, the whole
// group does not.  None of the keys may reach the file.
TEST_F(IniFileTest, FailedGroupWriteLeavesTheWholeOldFile)
{
    // These are 53 bytes. The new date has the same length and would fit, but "1040,125" is seven
    // characters longer than "0", so the whole group needs 60.
    const QByteArray old("[Device 1]\r\nLastDayVZeroDate=13.12.2023\r\nVZeroDay=0\r\n");
    WriteRaw(old);
    TIniFile ini(FPath);
    const QList<QPair<QString, QString>> group = {{"LastDayVZeroDate", "14.12.2023"}, {"VZeroDay", "1040,125"}};
    {
        // The limit must end with this block, because the second write below needs more room than
        // it allows.
        TFileSizeLimit limit(static_cast<rlim_t>(old.size()));
        ASSERT_TRUE(limit.Active());
        EXPECT_THROW(ini.WriteValues("Device 1", group), EFileError);
    }
    EXPECT_EQ(ReadRaw(), old);
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"TempVelmora.ini"}))
        << "no temporary file is left behind";

    // The same object writes the group again, which shows that the failure left it usable and the
    // file complete.
    ini.WriteValues("Device 1", group);
    EXPECT_EQ(ReadRaw(), QByteArray("[Device 1]\r\nLastDayVZeroDate=14.12.2023\r\nVZeroDay=1040,125\r\n"));
}
#endif

// Several sections go to the file in one replace: the others' keys stay, new sections follow.
TEST_F(IniFileTest, SeveralSectionsInOneReplace)
{
    WriteRaw("[Device 1]\r\nAddr=1\r\nVZeroDay=0\r\n[LIN]\r\nPort=COM3\r\n");
    // VZeroDay of "Device 1" changes in place, "Device 2" is added behind [LIN], and "Empty" with
    // no values leaves no header.
    TIniFile(FPath).WriteSections(
        {{"Device 1", {{"VZeroDay", "5"}}}, {"Device 2", {{"VZeroDay", "7"}}}, {"Empty", {}}});
    EXPECT_EQ(ReadRaw(), QByteArray("[Device 1]\r\nAddr=1\r\nVZeroDay=5\r\n[LIN]\r\nPort=COM3\r\n"
                                    "[Device 2]\r\nVZeroDay=7\r\n"));
}

// A settings file as a Russian site has it: a comment and a key of someone else's in Cyrillic.
// Given in UTF-8; each case stores it in its encoding.
const char* const kSiteFile =
    "; настроено вручную\r\n[Device 1]\r\nПримечание=счётчик у насоса №2\r\nVZeroDay=1000,5\r\n";

// Converts by its own small table, so the expected bytes do not come from the code under test. The
// letters from U+0410 to U+044F are one run starting at 0xC0: U+0441 lies 0x31 further and gives
// 0xF1. The letters U+0401 and U+0451 and the sign U+2116 lie outside the run and are listed
// singly. Any other character fails the test and is left out.
QByteArray Cp1251(const QString& text)
{
    QByteArray out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            out.append(char(u));
        else if (u >= 0x0410 && u <= 0x044F)
            out.append(char(0xC0 + (u - 0x0410)));
        else if (u == 0x0451)
            out.append(char(0xB8));
        else if (u == 0x0401)
            out.append(char(0xA8));
        else if (u == 0x2116)
            out.append(char(0xB9));
        else
            ADD_FAILURE() << "no code page byte in the test helper for U+" << std::hex << int(u);
    }
    return out;
}

// Encode turns the same Unicode text into the bytes of one encoding, both for the starting file
// and for the expected one.
struct TEncodingCase {
    const char* What;
    std::function<QByteArray(const QString&)> Encode;
};

// Whatever the encoding, the program's values read right and a write changes only its line:
// every other line keeps its bytes and the file stays in its encoding.
TEST_F(IniFileTest, FilesKeepTheirEncodingAndTheBytesOfUntouchedLines)
{
    const TEncodingCase cases[] = {
        {"UTF-8", [](const QString& t) { return t.toUtf8(); }},
        {"UTF-8 with byte order mark", [](const QString& t) { return QByteArray("\xEF\xBB\xBF") + t.toUtf8(); }},
        {"Windows code page 1251", [](const QString& t) { return Cp1251(t); }},
    };
    const QString site = QString::fromUtf8(kSiteFile);
    for (const TEncodingCase& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(FPath);
        WriteRaw(c.Encode(site));
        TIniFile ini(FPath);
        EXPECT_EQ(ini.ReadString("Device 1", "Примечание", "-"), QStringLiteral("счётчик у насоса №2"));
        // The comment line is no key, and the foreign Cyrillic key is listed like the program's
        // own.
        EXPECT_EQ(ini.ReadSection("Device 1"), QStringList({"Примечание", "VZeroDay"}));
        // No locale is set in this test, and the decimal comma must still read as 1000.5.
        EXPECT_DOUBLE_EQ(ini.ReadFloat("Device 1", "VZeroDay", 0), 1000.5);

        // One key is changed and one is new, while the comment and the foreign key around them
        // must keep their bytes.
        ini.WriteValues("Device 1", {{"VZeroDay", "7"}, {"Serial", "123"}});
        // Adds non-ASCII text of the program's own, which must go out in the encoding of the file
        // and not simply in UTF-8.
        ini.WriteString("Прочее", "Имя", "Ёлка");
        const QString expected = QString::fromUtf8(
            "; настроено вручную\r\n[Device 1]\r\nПримечание=счётчик у насоса №2\r\nVZeroDay=7\r\nSerial=123\r\n"
            "[Прочее]\r\nИмя=Ёлка\r\n");
        EXPECT_EQ(ReadRaw(), c.Encode(expected));
        EXPECT_EQ(ini.ReadString("Прочее", "Имя", "-"), QStringLiteral("Ёлка"));
    }
}

// A line the program does not change keeps its bytes even when they are not text in the
// file's encoding; a character the code page lacks becomes "?".
TEST_F(IniFileTest, UntouchedLinesKeepBytesThatAreNoText)
{
    // 0xC0 cannot occur in UTF-8, so the file counts as code page 1251, where 0x98 has no
    // character. Decoding and encoding the comment again could therefore change it.
    WriteRaw("; \xC0\x98\xFF\r\n[A]\r\nx=1\r\n");
    TIniFile ini(FPath);
    ini.WriteString("A", "x", "\xE2\x82\xAC \xE4\xB8\xAD"); // the euro sign is in 1251, the CJK sign is not
    // The euro sign becomes the single byte 0x88 and the other character "?", while the comment
    // keeps its three odd bytes.
    EXPECT_EQ(ReadRaw(), QByteArray("; \xC0\x98\xFF\r\n[A]\r\nx=\x88 ?\r\n"));
}

TEST_F(IniFileTest, NewFileIsUtf8)
{
    TIniFile ini(FPath);
    ini.WriteString("Общее", "Имя", "Счётчик");
    EXPECT_EQ(ReadRaw(), QStringLiteral("[Общее]\r\nИмя=Счётчик\r\n").toUtf8());

    // A file of plain ASCII has no encoding of its own yet and takes UTF-8 too.
    WriteRaw("[A]\r\nx=1\r\n");
    // The object was opened before the file was replaced, so the write has to start from what is
    // on disk now: x=1 stays and the earlier section does not return.
    ini.WriteString("A", "y", "12 кубов");
    EXPECT_EQ(ReadRaw(), QStringLiteral("[A]\r\nx=1\r\ny=12 кубов\r\n").toUtf8());
}

// A present value that cannot be read gives the default and is reported with its place;
// a missing key is no news.
TEST_F(IniFileTest, UnreadableValuesAreReportedWithSectionAndKey)
{
    // Three values cannot be read as their type: a number with a tail, a word for a date and an
    // empty integer. The last two are good, one of them with a decimal comma.
    WriteRaw("[Device 1]\r\nVZeroDay=12a\r\nLastDayVZeroDate=someday\r\nAddr=\r\nSerial=5\r\nVZeroWell=2,5\r\n");
    QStringList reports;
    // Set on the class and not on an object, so it must be in place before the reads and would
    // also hear those of other objects.
    TIniFile::SetUnreadableValueHandler(
        [&](const QString& file, const QString& section, const QString& key, const QString& text) {
            reports << QStringLiteral("%1|%2|%3|%4").arg(QFileInfo(file).fileName(), section, key, text);
        });
    const TIniFile ini(FPath);
    // The default of -1 differs from the 12 at the start of the text, so a partly read number
    // would be noticed.
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Device 1", "VZeroDay", -1), -1);
    EXPECT_EQ(ini.ReadDate("Device 1", "LastDayVZeroDate", QDate(2000, 1, 1), Today), QDate(2000, 1, 1));
    EXPECT_EQ(ini.ReadInteger("Device 1", "Addr", 1), 1);
    EXPECT_EQ(ini.ReadInteger("Device 1", "Serial", 0), 5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Device 1", "VZeroWell", 0), 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Device 1", "Missing", 3), 3);
    // The handler refers to the local reports list, so it is cleared before the test ends.
    TIniFile::SetUnreadableValueHandler(nullptr);
    // One report for each unreadable value, in the order of the reads and with the text as found,
    // which is empty for Addr. The good values and the missing key add nothing.
    EXPECT_EQ(reports,
              QStringList({"TempVelmora.ini|Device 1|VZeroDay|12a", "TempVelmora.ini|Device 1|LastDayVZeroDate|someday",
                           "TempVelmora.ini|Device 1|Addr|"}));
}

} // namespace
