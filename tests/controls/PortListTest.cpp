// Port lists of both programs: short names a person can tell apart, full names kept.

#include "controls/PortList.h"

#include <QComboBox>
#include <QDir>

#include <gtest/gtest.h>

namespace {

QStringList Shown(const QComboBox& Box)
{
    QStringList texts;
    for (int i = 0; i < Box.count(); ++i)
        texts << Box.itemText(i);
    return texts;
}

} // namespace

// Both programs read the virtual port folders through this one parser.
TEST(PortList, VirtualPortFoldersAreTrimmedAndEmptyEntriesDropped)
{
    // The list separator is ';' on Windows and ':' elsewhere, so the joined values are built with
    // it and hold on either platform.
    const QString sep(QDir::listSeparator());
    struct TCase {
        QString Value;
        QStringList Folders;
    };
    // A null string must give an empty list, not one empty folder. The row that starts with two
    // separators has five entries, three empty, one blank and /tmp/a, and only /tmp/a may come
    // out. Spaces are cut at the ends of an entry only: the one inside "/tmp/with space" stays.
    const TCase cases[] = {
        {QString(), {}},
        {QStringLiteral("/tmp/sim"), {QStringLiteral("/tmp/sim")}},
        {QStringLiteral("/tmp/a") + sep + QStringLiteral("/tmp/b"),
         {QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")}},
        {QStringLiteral(" /tmp/a ") + sep + QStringLiteral("\t/tmp/b"),
         {QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")}},
        {sep + sep + QStringLiteral("  ") + sep + QStringLiteral("/tmp/a") + sep, {QStringLiteral("/tmp/a")}},
        {QStringLiteral("/tmp/with space"), {QStringLiteral("/tmp/with space")}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SplitPortFolders(c.Value), c.Folders) << c.Value.toStdString();
}

TEST(PortList, ShortNamesAreTheLastPartOfAPath)
{
    EXPECT_EQ(PortShortName(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(PortShortName(QStringLiteral("COM3")), QStringLiteral("COM3"));
    EXPECT_EQ(PortShortName(QStringLiteral("/tmp/sim/ttyV1")), QStringLiteral("ttyV1"));
}

TEST(PortList, ItemsShowShortNamesUnlessTwoWouldBeAlike)
{
    QComboBox box;
    // The last two ports both end in ttyV0, so each is shown by its full name, while the two USB
    // ports differ in their last part and stay short.
    FillPortList(&box, {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/tmp/a/ttyV0"),
                        QStringLiteral("/tmp/b/ttyV0")});
    EXPECT_EQ(Shown(box), (QStringList{QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1"),
                                       QStringLiteral("/tmp/a/ttyV0"), QStringLiteral("/tmp/b/ttyV0")}));
    for (int i = 0; i < box.count(); ++i)
        EXPECT_EQ(box.itemData(i, Qt::ToolTipRole), box.itemData(i)) << i;

    box.setCurrentIndex(1);
    EXPECT_EQ(SelectedPort(&box), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(box.toolTip(), QStringLiteral("/dev/ttyUSB1"));
    // Ports are looked up by full name. The short name "ttyUSB1" finds nothing, although an item
    // shows exactly that text.
    EXPECT_EQ(FindPort(&box, QStringLiteral("/tmp/b/ttyV0")), 3);
    EXPECT_EQ(FindPort(&box, QStringLiteral("ttyUSB1")), -1);

    // Filled again: the old items go, the tooltip follows the new selection.
    FillPortList(&box, {QStringLiteral("/dev/ttyS0")});
    box.setCurrentIndex(0);
    EXPECT_EQ(Shown(box), QStringList{QStringLiteral("ttyS0")});
    EXPECT_EQ(box.toolTip(), QStringLiteral("/dev/ttyS0"));
    // With no item selected the chosen port reads as an empty string.
    box.setCurrentIndex(-1);
    EXPECT_EQ(SelectedPort(&box), QString());
}
