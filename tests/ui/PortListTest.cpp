// Port lists of both programs: short names a person can tell apart, full names kept.

#include "PortList.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace {

// Collects the visible texts in list order, so one comparison checks the wording, order and number
// of items.
QStringList Shown(const QComboBox& Box)
{
    QStringList texts;
    for (int i = 0; i < Box.count(); ++i)
        texts << Box.itemText(i);
    return texts;
}

} // namespace

TEST(PortList, ShortNamesAreTheLastPartOfAPath)
{
    EXPECT_EQ(PortShortName(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(PortShortName(QStringLiteral("COM3")), QStringLiteral("COM3"));
    EXPECT_EQ(PortShortName(QStringLiteral("/tmp/sim/ttyV1")), QStringLiteral("ttyV1"));
}

TEST(PortList, ItemsShowShortNamesUnlessTwoWouldBeAlike)
{
    QComboBox box;
    // Only the two ttyV0 paths share a last part, so those two keep their full names while both
    // ttyUSB items are shortened.
    FillPortList(&box, {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/tmp/a/ttyV0"),
                        QStringLiteral("/tmp/b/ttyV0")});
    EXPECT_EQ(Shown(box), (QStringList{QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1"), QStringLiteral("/tmp/a/ttyV0"),
                                       QStringLiteral("/tmp/b/ttyV0")}));
    // The full name is kept as item data and repeated as the item's tooltip, whichever text is
    // shown.
    for (int i = 0; i < box.count(); ++i)
        EXPECT_EQ(box.itemData(i, Qt::ToolTipRole), box.itemData(i)) << i;

    box.setCurrentIndex(1);
    EXPECT_EQ(SelectedPort(&box), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(box.toolTip(), QStringLiteral("/dev/ttyUSB1"));
    // The search goes by full name: the path finds index 3, while the short text shown for item 1
    // gives -1.
    EXPECT_EQ(FindPort(&box, QStringLiteral("/tmp/b/ttyV0")), 3);
    EXPECT_EQ(FindPort(&box, QStringLiteral("ttyUSB1")), -1);

    // Filled again: the old items go, the tooltip follows the new selection.
    FillPortList(&box, {QStringLiteral("/dev/ttyS0")});
    box.setCurrentIndex(0);
    EXPECT_EQ(Shown(box), QStringList{QStringLiteral("ttyS0")});
    EXPECT_EQ(box.toolTip(), QStringLiteral("/dev/ttyS0"));
    // Index -1 leaves no current item, and the result must then be empty. QString comparison
    // treats null and empty as equal, so either would pass.
    box.setCurrentIndex(-1);
    EXPECT_EQ(SelectedPort(&box), QString());
}
