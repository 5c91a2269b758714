// The address-setting tool's window, offscreen, over a scripted line (and once over the
// meter simulator).

#include "tests/tool/ToolTestSupport.h"
#include "tests/tool/ToolWindowSupport.h"

#include "tests/support/CaseName.h"
#include "tests/support/EnvGuard.h"
#include "tests/support/gui/MessageBoxRecorder.h"

#include "bus/ModbusStrConsts.h"
#include "controls/NumberEdit.h"
#include "platform/Regional.h"
#include "tests/support/SimProcess.h"
#include "tests/support/Wait.h"
#include "tool/fm_Main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using NetAddrSetter::TfmMain;

namespace {

// The text the fake line and the simulator are given as the access text. The masking test spells
// out its bytes by hand (53 52 55 54 00 56, the zero filling the odd fifth character), so changing
// this text means changing that list too.
const QString AccessText = QStringLiteral("RSTUV");

// Converts from UTF-8 because the expected captions and journal lines hold Cyrillic. The object
// names elsewhere are plain ASCII, so fromLatin1 does for them.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Holds a window whose two dependencies are under the test's control: the connector comes from
// FLine and the port list from FPorts. A test sets the line and the ports up, calls Create, then
// drives the window through its named children and compares the journal, the lists and the frames
// kept in FLine.State. Commands run on the bus thread while the test body waits in RunCommand, so
// a line hook has to go through OnWindowThread before it touches a widget.
class ToolWindowTest : public ::testing::Test {
protected:
    // Kept out of SetUp so that a test can choose the ports, meters and failures the window starts
    // with. A call on FWindow or on one of its children needs this first.
    void Create()
    {
        // Both lambdas read the fixture when they are called, not when the window is made. That is
        // why a test can change FPorts later and have the next WMDeviceChange see the new list.
        FWindow = std::make_unique<TfmMain>([this] { return FLine.MakeConnector(); }, [this] { return FPorts; });
    }

    template <class T>
    T* Child(const char* name)
    {
        T* w = FWindow->findChild<T*>(QString::fromLatin1(name));
        // Records a failure but does not stop the test, and the null pointer is still returned. A
        // caller that goes on to use it would crash, so tests walking over a table of names add
        // their own ASSERT_NE.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QAction* Action(const char* name) { return Child<QAction>(name); }
    QComboBox* Combo(const char* name) { return Child<QComboBox>(name); }
    TLegacyNumberEdit* AddrEdit() { return Child<TLegacyNumberEdit>("neNetAddr"); }
    // Asks whether the widget would show if the window did. Most tests leave the window unshown,
    // and there isVisible would be false for every child and tell nothing about the scan controls.
    bool Shown(const char* name) { return Child<QWidget>(name)->isVisibleTo(FWindow.get()); }

    // An empty journal gives one empty string, not an empty list. In a new window that blank line
    // stays at index 0, so a scan's lines fall at fixed places: 1 connecting, 2 connected, 3
    // searching, 4 the line check, and from 5 on the result. The mid(5) and at(5) checks rest on
    // this. After the clear button the blank line is gone and entries start at index 0.
    QStringList Journal() { return Child<QPlainTextEdit>("memJournal")->toPlainText().split(QLatin1Char('\n')); }
    QStringList Items(const char* combo)
    {
        QStringList items;
        for (int i = 0; i < Combo(combo)->count(); ++i)
            items << Combo(combo)->itemText(i);
        return items;
    }
    int Count(const QStringList& lines, const QString& line) { return int(lines.count(line)); }

    // Returns when the scan has ended, so the lists and the journal can be checked straight after
    // it. A test that has to look or act in the middle of a scan installs a line hook beforehand.
    void Connect() { RunCommand(Action("actOXConnect")); }
    void SetAddr(const QString& text)
    {
        // setText sends no key events, so texts such as "abc" reach the check made by the command
        // itself. The test that types over the shown address uses QTest key clicks instead.
        AddrEdit()->setText(text);
        RunCommand(Action("actUpdateNetAddr"));
    }
    // Triggers the action and waits (bounded) for the bus command it started to end.
    void RunCommand(QAction* action) { RunToolCommand(*FWindow, action); }
    // Requests that write (access record or address) since the given count of writes.
    int AddressWritesSince(int writes)
    {
        // Looks at the second byte of each frame, which in Modbus is the function code: 16 writes
        // several registers, here the access record, and 6 writes one, here the address. A
        // complete change therefore counts 2 and one refused at the access record counts 1, while
        // the read requests of a scan count nothing.
        int n = 0;
        for (int i = writes; i < FLine.State->Writes.size(); ++i) {
            // The cast keeps the code unsigned whatever the signedness of char is on the platform.
            const int code = quint8(FLine.State->Writes[i][1]);
            n += (code == 6 || code == 16) ? 1 : 0;
        }
        return n;
    }

    // The state after a scan that found nothing or failed.
    void ExpectNothingOffered()
    {
        // Holds only while some port is still listed. The test where all ports vanish during a
        // scan expects Connect to be disabled and so checks the controls one by one.
        EXPECT_TRUE(Action("actOXConnect")->isEnabled());
        EXPECT_FALSE(Action("actUpdateNetAddr")->isEnabled());
        EXPECT_FALSE(AddrEdit()->isEnabled());
        EXPECT_EQ(Combo("cbCurrDevice")->count(), 0);
        EXPECT_FALSE(Shown("btnStopScan"));
        EXPECT_FALSE(Shown("pbScan"));
    }

    TFakeLine FLine;
    // The first of these is the one selected in a new window, which is why the expected journal
    // lines speak of COM3 unless a test picks another index.
    QStringList FPorts{QStringLiteral("COM3"), QStringLiteral("COM5")};
    // Declared after FLine and FPorts so that it is destroyed before them: its two lambdas refer
    // to both through the fixture.
    std::unique_ptr<TfmMain> FWindow;
    // Answers the boxes a test does not look at (the question before and the message after an
    // address change).
    TMessageBoxRecorder FBoxes{QMessageBox::Yes};
};

TEST_F(ToolWindowTest, StartsWithThePortsListedAndOnlyConnectEnabled)
{
    // COM10 stands before COM2 on purpose. The combo must keep the order it is given and select
    // the first entry, so sorting the list, by text or by number, has to be a deliberate change
    // that also touches this test.
    FPorts = {QStringLiteral("COM10"), QStringLiteral("COM2")};
    Create();

    EXPECT_EQ(FWindow->windowTitle(), U("Установка сетевого адреса LIN"));
    EXPECT_EQ(Items("cbPort"), FPorts);
    EXPECT_EQ(Combo("cbPort")->currentText(), QStringLiteral("COM10"));
    EXPECT_TRUE(Action("actOXConnect")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("btnConnect")->isEnabled());
    EXPECT_EQ(Child<QPushButton>("btnConnect")->text(), U("Под&ключить"));
    EXPECT_FALSE(Action("actUpdateNetAddr")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("btnSetAddr")->isEnabled());
    EXPECT_FALSE(AddrEdit()->isEnabled());
    EXPECT_EQ(Journal(), QStringList{QString()});
    EXPECT_FALSE(Shown("btnStopScan"));
    EXPECT_FALSE(Shown("pbScan"));
}

TEST_F(ToolWindowTest, ControlsHaveTheirNamesPlacesSizesAndCaptions)
{
    Create();

    EXPECT_EQ(FWindow->size(), QSize(492, 311));
    // Equal minimum and maximum sizes are how Qt fixes a window's size.
    EXPECT_EQ(FWindow->minimumSize(), FWindow->maximumSize()); // not resizable
    EXPECT_EQ(FWindow->font().pointSize(), 8);

    // Client area: the journal and the controls panel above the 41 px button strip.
    const struct {
        const char* name;
        const char* parent;
        // The position is relative to the parent, as QWidget::pos gives it. A width of -1 means
        // the size is not compared, which is used for the two labels. The areas add up to the
        // window: 276 + 216 = 492 across and 270 + 41 = 311 down, so moving one border means
        // changing its neighbours as well.
        QRect geometry;
        // Null for a control whose text is not compared, such as a combo box or a plain panel.
        const char* caption;
    } controls[] = {
        {"memJournal", "fmMain", {0, 0, 276, 270}, nullptr},
        {"pnlControls", "fmMain", {276, 0, 216, 270}, nullptr},
        {"gbLIN", "pnlControls", {0, 0, 216, 50}, "LIN"},
        {"lbPort", "gbLIN", {7, 22, -1, -1}, "&Порт"},
        {"cbPort", "gbLIN", {38, 19, 73, 21}, nullptr},
        {"btnConnect", "gbLIN", {117, 17, 91, 25}, "Под&ключить"},
        {"lbCurrDeviceHeader", "pnlControls", {6, 56, -1, -1}, "Текущее у&стройство"},
        {"cbCurrDevice", "pnlControls", {6, 77, 203, 21}, nullptr},
        {"neNetAddr", "pnlControls", {6, 120, 73, 21}, nullptr},
        {"btnSetAddr", "pnlControls", {121, 118, 89, 25}, "&Установить"},
        {"pnlDialogBtns", "fmMain", {0, 270, 492, 41}, nullptr},
        {"btnClearJournal", "pnlDialogBtns", {0, 4, 105, 25}, "Очистить &журнал"},
        {"btnClose", "pnlDialogBtns", {409, 4, 75, 25}, "В&ыход"},
    };
    for (const auto& c : controls) {
        auto* w = Child<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        // The window is recognised by its pointer and given the table's name for it, so the
        // comparison does not depend on the window's own object name.
        const QString parent =
            w->parentWidget() == FWindow.get() ? QStringLiteral("fmMain") : w->parentWidget()->objectName();
        EXPECT_EQ(parent, QString::fromLatin1(c.parent)) << c.name;
        EXPECT_EQ(w->pos(), c.geometry.topLeft()) << c.name;
        if (c.geometry.width() > 0) {
            EXPECT_EQ(w->size(), c.geometry.size()) << c.name;
        }
        if (!c.caption)
            continue;
        // Labels, buttons and group boxes have no common accessor for their caption. A control of
        // another kind leaves the text empty, so giving it a caption in the table fails the
        // comparison instead of passing unnoticed.
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            text = box->title();
        EXPECT_EQ(text, U(c.caption)) << c.name;
    }

    const struct {
        const char* name;
        const char* caption;
    } actions[] = {{"actOXConnect", "Под&ключить"}, {"actUpdateNetAddr", "&Установить"}, {"actExit", "В&ыход"}};
    for (const auto& a : actions)
        EXPECT_EQ(Action(a.name)->text(), U(a.caption)) << a.name;
    EXPECT_EQ(Action("actExit")->toolTip(), QStringLiteral("Exit"));
    EXPECT_EQ(Action("actExit")->statusTip(), QStringLiteral("Quits the application"));

    auto* journal = Child<QPlainTextEdit>("memJournal");
    EXPECT_TRUE(journal->isReadOnly());
    EXPECT_EQ(journal->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(journal->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(Combo("cbPort")->isEditable());
    EXPECT_FALSE(Combo("cbCurrDevice")->isEditable());

    // The address field: caption above it, any number accepted by the key filter, "0.##".
    ASSERT_NE(AddrEdit()->EditLabel(), nullptr);
    EXPECT_EQ(AddrEdit()->EditLabel()->text(), U("&Новый сетевой адрес"));
    EXPECT_LT(AddrEdit()->EditLabel()->y(), AddrEdit()->y());
    EXPECT_EQ(AddrEdit()->EditLabel()->x(), AddrEdit()->x());
    EXPECT_FALSE(AddrEdit()->IsInteger());
    EXPECT_EQ(AddrEdit()->Format(), QStringLiteral("0.##"));
}

// Each control has a letter of its own (a label's goes to its field), Tab goes down the
// controls, then along the bottom strip, and the window carries the program's icon.
TEST_F(ToolWindowTest, LettersAreUniqueTabGoesDownTheWindowAndTheIconIsSet)
{
    Create();
    const char* const captioned[] = {"lbPort",      "btnConnect",     "lbCurrDeviceHeader", "lbNetAddr",
                                     "btnSetAddr",  "cbShowExchange", "cbThoroughScan",     "btnClearJournal",
                                     "btnStopScan", "btnClose"};
    QStringList letters;
    for (const char* name : captioned) {
        auto* w = Child<QWidget>(name);
        ASSERT_NE(w, nullptr);
        const auto* label = qobject_cast<QLabel*>(w);
        const QString text = label ? label->text() : qobject_cast<QAbstractButton*>(w)->text();
        // The letter after the ampersand is the control's Alt key: "Под&ключить" gives "к". It is
        // put in lower case before comparing because "&Порт" and a caption with "&п" would answer
        // to the same key.
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        ASSERT_GE(amp, 0) << name;
        letters << text.mid(amp + 1, 1).toLower();
        // A label cannot take the focus itself. Its letter works by moving the focus to its buddy,
        // so without one the letter would be dead.
        if (label) {
            EXPECT_NE(label->buddy(), nullptr) << name;
        }
    }
    QStringList unique = letters;
    unique.removeDuplicates();
    EXPECT_EQ(unique.size(), letters.size()) << letters.join(QLatin1Char(' ')).toStdString();

    const QStringList expected{"cbPort",      "btnConnect",     "cbCurrDevice",   "neNetAddr",
                               "btnSetAddr",  "cbShowExchange", "cbThoroughScan", "btnClearJournal",
                               "btnStopScan", "btnClose",       "memJournal"};
    QStringList chain;
    QWidget* w = Child<QWidget>("cbPort");
    // The focus chain is a ring that also passes through panels and the inner widgets of controls,
    // which are skipped by name. The walk ends when the eleven expected names are collected; the
    // limit of 100 steps ends it when one of them is missing, and the comparison then shows the
    // incomplete chain.
    for (int i = 0; i < 100 && chain.size() < expected.size(); ++i) {
        if (expected.contains(w->objectName()) && !chain.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
    }
    EXPECT_EQ(chain, expected);
    EXPECT_FALSE(FWindow->windowIcon().isNull());
    // An icon can be non-null although its image cannot be loaded, so a pixmap is asked for as
    // well.
    EXPECT_FALSE(FWindow->windowIcon().pixmap(32, 32).isNull());
}

TEST_F(ToolWindowTest, WithoutPortsConnectStaysEnabledUntilTheFirstDeviceChange)
{
    // Connect is enabled in a new window even with an empty port list. The list is weighed against
    // the action only when a device change is handled, so the two checks before and after
    // WMDeviceChange differ.
    FPorts = {};
    Create();
    EXPECT_EQ(Combo("cbPort")->count(), 0);
    EXPECT_TRUE(Action("actOXConnect")->isEnabled());

    FWindow->WMDeviceChange(TfmMain::DevNodesChanged);

    EXPECT_FALSE(Action("actOXConnect")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("btnConnect")->isEnabled());
    EXPECT_EQ(Journal(), QStringList{QString()});
}

// A port another program holds is named as busy, in the journal and in a box, and nothing
// is said to be connected or searched.
TEST_F(ToolWindowTest, ABusyPortIsNamedAsBusyInTheJournalAndABox)
{
    FPorts = {QStringLiteral("COM3")};
    // A value of -1 makes opening go on failing: the test that clears the journal connects twice
    // and gets the failure both times.
    FLine.State->OpenFailures = -1;
    const QString busy = U("Не удалось открыть порт COM3: порт занят другой программой");
    FLine.State->OpenFailureText = busy;
    Create();
    // A recorder of the test's own, so that its requests can be counted from zero and looked into;
    // the fixture's one is for boxes nobody examines.
    TMessageBoxRecorder boxes;

    Connect();

    // The failure text stands in the journal and in the box exactly as the line gave it, with
    // nothing put before or after it.
    EXPECT_EQ(Journal(), (QStringList{QString(), U("Подключение к COM3"), busy}));
    ASSERT_EQ(boxes.Requests.size(), 1u);
    EXPECT_EQ(boxes.Requests[0].Text, busy);
    EXPECT_EQ(boxes.Requests[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.Requests[0].Title, U("Установка сетевого адреса LIN"));
    // No frame went out, so the scan was not started on a port that had not opened.
    EXPECT_TRUE(FLine.State->Writes.isEmpty());
    ExpectNothingOffered();
}

TEST_F(ToolWindowTest, TwoMetersAreJournalledListedAndTheFirstOffered)
{
    // Added with the higher address first. The scan goes up through the addresses, so the journal
    // and the combo must list address 1 before 7 whatever the order here, and the address field
    // takes the first listed meter's address.
    FLine.AddMeter(7, 2002);
    FLine.AddMeter(1, 1001);
    Create();

    Connect();

    EXPECT_EQ(Journal(),
              (QStringList{QString(), U("Подключение к COM3"), U("COM3 подключён"), U("Поиск на COM3..."),
                           TfmMain::LineCheckText(true), U("Найдено устройство с серийным номером 1001 по адресу 1"),
                           U("Найдено устройство с серийным номером 2002 по адресу 7")}));
    EXPECT_EQ(Items("cbCurrDevice"), (QStringList{U("№ 1001, адрес 1"), U("№ 2002, адрес 7")}));
    EXPECT_EQ(Combo("cbCurrDevice")->currentIndex(), 0);
    EXPECT_EQ(AddrEdit()->text(), QStringLiteral("1"));
    EXPECT_TRUE(AddrEdit()->isEnabled());
    EXPECT_TRUE(Action("actUpdateNetAddr")->isEnabled());
    EXPECT_TRUE(Action("actOXConnect")->isEnabled());
    EXPECT_FALSE(Shown("btnStopScan"));
}

TEST_F(ToolWindowTest, EmptyBusJournalsTheLastAddressFailureThenNothingFound)
{
    Create();

    Connect();

    EXPECT_EQ(Journal().mid(1),
              (QStringList{U("Подключение к COM3"), U("COM3 подключён"), U("Поиск на COM3..."),
                           TfmMain::LineCheckText(true), SModbusNoResponse(), U("Устройств не найдено")}));
    // One request for each address from 1 to 255. The 255 unanswered requests leave a single "no
    // response" line in the journal, that of the last failure, not one for each address.
    EXPECT_EQ(FLine.RequestAddrs().size(), 255);
    ExpectNothingOffered();
}

// A line that gives nothing back, not even the echo: the journal says so, then hints at the
// adapter and the line.
TEST_F(ToolWindowTest, SilentLineJournalsNoEchoAndEndsWithTheHint)
{
    // The line gives back the sent bytes unless this is off. With it off the line check reports
    // the other result, and the hint about the adapter comes after the "nothing found" line.
    FLine.State->Echo = false;
    Create();

    Connect();

    EXPECT_EQ(Journal().mid(4), (QStringList{TfmMain::LineCheckText(false), SModbusNoResponse(),
                                             U("Устройств не найдено"), TfmMain::SilentLineText()}));
    ExpectNothingOffered();
}

// "Тщательный поиск" asks every address with the full read timeout and nothing again; off, the
// quick scan waits the short time.
TEST_F(ToolWindowTest, ThoroughScanCheckBoxChoosesTheFullTimeoutForEveryAddress)
{
    FLine.AddMeter(7, 2002);
    Create();
    auto* thorough = Child<QCheckBox>("cbThoroughScan");
    ASSERT_NE(thorough, nullptr);
    EXPECT_EQ(thorough->text(), U("&Тщательный поиск"));
    EXPECT_EQ(thorough->parentWidget()->objectName(), QStringLiteral("pnlControls"));
    EXPECT_FALSE(thorough->isChecked());

    // Taken before the first scan as the value each scan has to put back. A quick scan that left
    // its short wait behind would cut off the slower answers of later commands.
    const int full = FWindow->Orvexa().Bus().ReadTotalTimeout();
    // Thorough goes first and quick second in the same window, so the second pass also shows that
    // a mode does not stick once the box is cleared.
    for (const bool on : {true, false}) {
        thorough->setChecked(on);
        // Both logs are emptied so that the requests and timeouts examined below belong to this
        // pass and not to the one before.
        FLine.State->TimeoutsHistory.clear();
        FLine.State->Writes.clear();
        Connect();
        EXPECT_EQ(FWindow->Orvexa().ScanMode(), on ? smThorough : smQuick);
        EXPECT_EQ(Items("cbCurrDevice"), QStringList{U("№ 2002, адрес 7")});
        EXPECT_EQ(FLine.RequestAddrs().size(), 255);
        bool shortWait = false;
        // The history also holds the timeouts set outside the address requests, so the test looks
        // for the short wait anywhere in it. The pause is subtracted because the port is given
        // only the rest of the quick wait. The value must turn up in the quick pass and be absent
        // from the thorough one.
        for (const TPortTimeouts& t : FLine.State->TimeoutsHistory)
            shortWait =
                shortWait || t.ReadTotalConstant == TOXConnector::QuickAnswerWaitMs - TCOMLINProtocol::ResponsePauseMs;
        EXPECT_EQ(shortWait, !on);
        EXPECT_EQ(FWindow->Orvexa().Bus().ReadTotalTimeout(), full) << "the full timeout is back after the scan";
    }
}

TEST_F(ToolWindowTest, SerialAboveTheSignedRangeAndAddress255AreShownUnsigned)
{
    // Both numbers are past the signed range of their size: 4000000000 read as a signed 32-bit
    // value would show as -294967296, and 255 as a signed byte would be -1.
    FLine.AddMeter(255, 4000000000u);
    Create();

    Connect();

    EXPECT_EQ(Journal().mid(5), QStringList{U("Найдено устройство с серийным номером 4000000000 по адресу 255")});
    EXPECT_EQ(Items("cbCurrDevice"), QStringList{U("№ 4000000000, адрес 255")});
    EXPECT_EQ(AddrEdit()->text(), QStringLiteral("255"));
}

TEST_F(ToolWindowTest, PortFailureMidScanListsNoMeters)
{
    FLine.AddMeter(2, 222);
    FLine.AddMeter(5, 555);
    // The hook fires when address 9 is asked, after the meters at 2 and 5 have answered. From
    // there on reading fails, and the two meters already found are dropped with the scan. A scan
    // stopped by the user, in contrast, keeps what it found.
    FLine.AtAddr(9, [this] { FLine.State->ReadFailures = -1; });
    Create();

    Connect();

    const QStringList journal = Journal();
    EXPECT_EQ(journal.mid(5), (QStringList{U("Не удалось подключиться к COM3"), U("Устройств не найдено")}));
    ExpectNothingOffered();
}

TEST_F(ToolWindowTest, DuringTheScanBothActionsAreDisabledAndProgressAndStopAreShown)
{
    FLine.AddMeter(2, 222);
    FLine.AddMeter(9, 999);
    Create();
    Connect(); // a first scan leaves the address controls enabled
    ASSERT_TRUE(Action("actUpdateNetAddr")->isEnabled());

    // A snapshot of the controls taken in the middle of the scan and checked after it, when the
    // controls themselves have changed again.
    struct Seen {
        bool connect, update, edit, connectButton, stopShown, stopEnabled, progressShown, clearEnabled, closeEnabled;
        QString progress;
    } seen{};
    const int writesBefore = int(FLine.State->Writes.size());
    // Runs on the bus thread. OnWindowThread holds that thread until the snapshot is taken, so the
    // scan stands still at address 5 meanwhile. Capturing locals by reference works because
    // Connect does not return before the scan ends.
    FLine.OnRequest = [&](quint8 addr) {
        if (addr != 5)
            return;
        OnWindowThread([&] {
            // The values are matched to the members of Seen by position; adding or moving one
            // means doing the same in the struct, or a flag is checked under another's name.
            seen = {Action("actOXConnect")->isEnabled(),
                    Action("actUpdateNetAddr")->isEnabled(),
                    AddrEdit()->isEnabled(),
                    Child<QPushButton>("btnConnect")->isEnabled(),
                    Shown("btnStopScan"),
                    Action("actStopScan")->isEnabled(),
                    Shown("pbScan"),
                    Child<QPushButton>("btnClearJournal")->isEnabled(),
                    Child<QPushButton>("btnClose")->isEnabled(),
                    Child<QProgressBar>("pbScan")->text()};
            // Neither a second scan nor an address change can start inside this one.
            Action("actOXConnect")->trigger();
            // Triggering a disabled action does nothing in Qt, so the two methods are also called
            // directly to reach past the actions: they have to refuse by themselves while a
            // command is running.
            FWindow->actOXConnectExecute();
            FWindow->actUpdateNetAddrExecute();
        });
    };

    Connect();

    EXPECT_FALSE(seen.connect);
    EXPECT_FALSE(seen.update);
    EXPECT_FALSE(seen.edit);
    EXPECT_FALSE(seen.connectButton);
    EXPECT_TRUE(seen.stopShown);
    EXPECT_TRUE(seen.stopEnabled);
    EXPECT_TRUE(seen.progressShown);
    EXPECT_TRUE(seen.clearEnabled);
    EXPECT_TRUE(seen.closeEnabled);
    // At address 5 only the meter at 2 has been found; the one at 9 is still ahead.
    EXPECT_EQ(seen.progress, U("Адрес 5, найдено: 1"));
    // Exactly one scan's worth of requests: a second scan or an address write started from the
    // hook would raise the number. The two "connecting" lines below are the preparatory scan's and
    // this one's.
    EXPECT_EQ(int(FLine.State->Writes.size()) - writesBefore, 255);
    EXPECT_EQ(Count(Journal(), U("Подключение к COM3")), 2);
    EXPECT_FALSE(Shown("btnStopScan"));
    EXPECT_FALSE(Action("actStopScan")->isEnabled());
}

TEST_F(ToolWindowTest, StoppedScanSaysSoAndOffersTheMetersFoundSoFar)
{
    FLine.AddMeter(1, 1001);
    FLine.AddMeter(7, 2002);
    FLine.AddMeter(40, 4004);
    // The stop is pressed while address 10 is being asked. That request still counts, hence "10 из
    // 255" and ten logged requests, and the scan ends before it reaches the meter at 40.
    FLine.AtAddr(10, [this] { OnWindowThread([this] { Child<QPushButton>("btnStopScan")->click(); }); });
    Create();

    Connect();

    EXPECT_EQ(Journal().mid(5), (QStringList{U("Поиск остановлен, опрошено адресов: 10 из 255"),
                                             U("Найдено устройство с серийным номером 1001 по адресу 1"),
                                             U("Найдено устройство с серийным номером 2002 по адресу 7")}));
    EXPECT_EQ(Items("cbCurrDevice"), (QStringList{U("№ 1001, адрес 1"), U("№ 2002, адрес 7")}));
    EXPECT_EQ(AddrEdit()->text(), QStringLiteral("1"));
    EXPECT_TRUE(Action("actUpdateNetAddr")->isEnabled());
    EXPECT_TRUE(Action("actOXConnect")->isEnabled());
    EXPECT_FALSE(Shown("btnStopScan"));
    EXPECT_EQ(FLine.RequestAddrs().size(), 10);
}

TEST_F(ToolWindowTest, StoppedScanWithoutMetersSaysNothingWasFound)
{
    // Stops through the action where the previous test clicks the button, and before any meter has
    // been found.
    FLine.AtAddr(3, [this] { OnWindowThread([this] { Action("actStopScan")->trigger(); }); });
    Create();

    Connect();

    EXPECT_EQ(Journal().mid(5),
              (QStringList{U("Поиск остановлен, опрошено адресов: 3 из 255"), U("Устройств не найдено")}));
    ExpectNothingOffered();
}

TEST_F(ToolWindowTest, ClosingTheWindowStopsARunningScan)
{
    FLine.AtAddr(5, [this] { OnWindowThread([this] { Action("actExit")->trigger(); }); });
    Create();
    // Needed for the check below: isVisible is false for a window that was never shown, so without
    // this the test would pass even if exit did nothing.
    FWindow->show();

    Connect();

    EXPECT_FALSE(FWindow->isVisible());
    EXPECT_EQ(FLine.RequestAddrs().size(), 5);
    // Closing hides the window but does not destroy it, as the fixture owns it, so the journal can
    // still be read.
    EXPECT_EQ(Journal().at(5), U("Поиск остановлен, опрошено адресов: 5 из 255"));
}

TEST_F(ToolWindowTest, JournalCanBeClearedDuringAScanAndAnotherPortAppearingChangesNothing)
{
    FLine.AddMeter(7, 2002);
    bool connectEnabledAfterChange = true;
    // The two steps come at different addresses, before the meter at 7 answers: the clearing
    // removes the scan's opening lines, and the new port then arrives in a journal that must stay
    // empty until the meter is reported.
    FLine.OnRequest = [&](quint8 addr) {
        if (addr == 3)
            OnWindowThread([this] { Child<QPushButton>("btnClearJournal")->click(); });
        if (addr == 4) {
            OnWindowThread([&] {
                FPorts << QStringLiteral("COM7");
                FWindow->WMDeviceChange(TfmMain::DevNodesChanged);
                connectEnabledAfterChange = Action("actOXConnect")->isEnabled();
            });
        }
    };
    Create();

    Connect();

    // After clearing, the next entry is the journal's first line.
    EXPECT_EQ(Journal(), QStringList{U("Найдено устройство с серийным номером 2002 по адресу 7")});
    // A device change would normally enable Connect when ports are present. During a scan it must
    // leave the action disabled, and the end of the scan enables it again.
    EXPECT_FALSE(connectEnabledAfterChange);
    EXPECT_EQ(Combo("cbPort")->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(Items("cbPort"), (QStringList{QStringLiteral("COM3"), QStringLiteral("COM5"), QStringLiteral("COM7")}));
    EXPECT_TRUE(Action("actOXConnect")->isEnabled());
    EXPECT_EQ(Items("cbCurrDevice"), QStringList{U("№ 2002, адрес 7")});
}

TEST_F(ToolWindowTest, EveryPortVanishingDuringAScanLeavesConnectDisabledAfterIt)
{
    FLine.AddMeter(2, 222);
    FLine.OnRequest = [this](quint8 addr) {
        // The order fixes the journal: OnWindowThread returns after the window has handled the
        // loss, so "Порт COM3 отключён" is written before reading begins to fail and the scan
        // reports its own failure.
        if (addr == 4) {
            OnWindowThread([this] {
                FPorts.clear();
                FWindow->WMDeviceChange(TfmMain::DevNodesChanged);
            });
            FLine.State->ReadFailures = -1; // the adapter is gone
        }
    };
    Create();

    Connect();

    EXPECT_EQ(Journal().mid(5),
              (QStringList{U("Порт COM3 отключён"), U("Не удалось подключиться к COM3"), U("Устройств не найдено")}));
    // The end of a scan normally enables Connect again; with no port left to open it has to stay
    // disabled.
    EXPECT_FALSE(Action("actOXConnect")->isEnabled());
    EXPECT_EQ(Combo("cbCurrDevice")->count(), 0);
    EXPECT_FALSE(AddrEdit()->isEnabled());
}

TEST_F(ToolWindowTest, ClearingTheJournalEmptiesIt)
{
    FPorts = {QStringLiteral("COM3")};
    FLine.State->OpenFailures = -1;
    Create();
    Connect();

    Child<QPushButton>("btnClearJournal")->click();
    EXPECT_EQ(Child<QPlainTextEdit>("memJournal")->toPlainText(), QString());

    Connect();
    EXPECT_EQ(Journal().first(), U("Подключение к COM3"));
    // The "connecting" line and the failure. The blank line a new window's journal begins with
    // does not come back after clearing.
    EXPECT_EQ(Journal().size(), 2);
}

// ---------------------------------------------------------------- device changes

TEST_F(ToolWindowTest, SelectedPortVanishingEmptiesTheMeterListAndSelectsTheFirstPortLeft)
{
    FPorts = {QStringLiteral("COM3"), QStringLiteral("COM5"), QStringLiteral("COM6")};
    FLine.AddMeter(1, 1001);
    Create();
    // Selects COM5, the middle port, so that the fall-back to COM3 after it vanishes can be told
    // from merely keeping the index.
    Combo("cbPort")->setCurrentIndex(1);
    Connect();
    ASSERT_EQ(Combo("cbCurrDevice")->count(), 1);
    const int lines = int(Journal().size());

    FPorts = {QStringLiteral("COM3"), QStringLiteral("COM6")};
    FWindow->WMDeviceChange(TfmMain::DevNodesChanged);

    EXPECT_EQ(Journal().mid(lines), QStringList{U("Порт COM5 отключён")});
    EXPECT_EQ(Items("cbPort"), FPorts);
    EXPECT_EQ(Combo("cbPort")->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(Combo("cbCurrDevice")->count(), 0);
    EXPECT_FALSE(AddrEdit()->isEnabled());
    EXPECT_FALSE(Action("actUpdateNetAddr")->isEnabled());
    EXPECT_TRUE(Action("actOXConnect")->isEnabled());

    FPorts.clear();
    FWindow->WMDeviceChange(TfmMain::DevNodesChanged);
    // Each loss of the selected port is journalled once: COM5 first, then COM3, which had become
    // the selected one. COM6 went together with COM3 but was not selected, so it gets no line.
    EXPECT_EQ(Journal().filter(U(" отключён")), (QStringList{U("Порт COM5 отключён"), U("Порт COM3 отключён")}));
    EXPECT_FALSE(Action("actOXConnect")->isEnabled());

    // A port coming back after none: selected, connect enabled, nothing journalled.
    FPorts = {QStringLiteral("COM9")};
    FWindow->WMDeviceChange(TfmMain::DevNodesChanged);
    EXPECT_EQ(Combo("cbPort")->currentText(), QStringLiteral("COM9"));
    EXPECT_TRUE(Action("actOXConnect")->isEnabled());
    EXPECT_EQ(Journal().filter(U(" отключён")).size(), 2);
}

TEST_F(ToolWindowTest, AnotherPortAppearingKeepsTheSelectionAndTheMeters)
{
    FPorts = {QStringLiteral("COM3"), QStringLiteral("COM5")};
    FLine.AddMeter(1, 1001);
    Create();
    // COM5 is at index 1 here and at index 2 once COM1 is put in front. The selection has to
    // follow the port's name, since staying at index 1 would switch to COM3 and lose the meter
    // list.
    Combo("cbPort")->setCurrentIndex(1);
    Connect();
    const QStringList journal = Journal();

    FPorts = {QStringLiteral("COM1"), QStringLiteral("COM3"), QStringLiteral("COM5")};
    FWindow->WMDeviceChange(TfmMain::DevNodesChanged);

    EXPECT_EQ(Combo("cbPort")->currentText(), QStringLiteral("COM5"));
    EXPECT_EQ(Journal(), journal);
    EXPECT_EQ(Combo("cbCurrDevice")->count(), 1);
    EXPECT_TRUE(AddrEdit()->isEnabled());
}

TEST_F(ToolWindowTest, OtherDeviceEventCodesAreIgnored)
{
    FPorts = {QStringLiteral("COM3")};
    Create();
    // The ports are changed before the events are sent, so a window that read the list again on
    // either code would show COM4.
    FPorts = {QStringLiteral("COM4")};

    FWindow->WMDeviceChange(0x8000); // a device arrived
    FWindow->WMDeviceChange(0x8004); // a device was removed

    EXPECT_EQ(Items("cbPort"), QStringList{QStringLiteral("COM3")});
    EXPECT_EQ(Journal(), QStringList{QString()});
}

TEST(ToolWindowPorts, VirtualPortsInTheNamedFolderAreListedAndFollowed)
{
    // Uses a bare window and real folder entries in place of the fixture, so the window's own port
    // listing and watching are at work. The machine's real ports may be listed too, which is why
    // the checks look for an item by its path and not by its index or count.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("ttyVIRT1"));
    const QString second = dir.filePath(QStringLiteral("ttyVIRT2"));
    // Links to a character device stand in for a simulator's pseudo-terminals.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), first));
    // The window reads the folders once, when it is made.
    auto env = std::make_unique<TEnvGuard>("ORVEXA_VIRTUAL_PORTS", QFile::encodeName(dir.path()));
    TfmMain window;
    // Ends the changed environment as soon as the window exists, which also shows that following
    // the folder later does not depend on the variable.
    env.reset();

    auto* cbPort = window.findChild<QComboBox*>(QStringLiteral("cbPort"));
    auto* journal = window.findChild<QPlainTextEdit*>(QStringLiteral("memJournal"));
    ASSERT_NE(cbPort, nullptr);
    // Listed by the short name, with the full path as the item's data and tooltip.
    ASSERT_GE(cbPort->findData(first), 0);
    cbPort->setCurrentIndex(cbPort->findData(first));
    EXPECT_EQ(cbPort->currentText(), QStringLiteral("ttyVIRT1"));
    EXPECT_EQ(cbPort->toolTip(), first);

    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), second));
    // WMDeviceChange is not called here: the window has to notice the new entry on its own, so the
    // test waits for up to ten seconds. The port selected earlier must stay selected.
    EXPECT_TRUE(WaitUntil([&] { return cbPort->findData(second) >= 0; }, 10000));
    EXPECT_EQ(cbPort->currentData().toString(), first);
    EXPECT_FALSE(journal->toPlainText().contains(U(" отключён")));

    ASSERT_TRUE(QFile::remove(first));
    // The journal names the lost port by its full path, although the combo shows the short name.
    EXPECT_TRUE(WaitUntil([&] { return journal->toPlainText().contains(U("Порт %1 отключён").arg(first)); }, 10000));
    EXPECT_LT(cbPort->findData(first), 0);
}

// ---------------------------------------------------------------- address change

class ToolWindowAddrTest : public ToolWindowTest {
protected:
    // Brings the window to the state an address change starts from: both meters found and listed,
    // the one at address 1 selected. The counts are taken last, so they leave this first scan out.
    // A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        FLine.AddMeter(1, 1001);
        FLine.AddMeter(7, 2002);
        Create();
        Connect();
        ASSERT_EQ(Combo("cbCurrDevice")->count(), 2);
        FWrites = int(FLine.State->Writes.size());
        FLines = int(Journal().size());
    }

    // Number of frames sent before the test's own action. Unchanged afterwards means that nothing
    // was written and nothing scanned.
    int FWrites = 0;
    // Number of journal lines before the test's own action, so mid(FLines) gives just the lines
    // the action added.
    int FLines = 0;
};

TEST_F(ToolWindowAddrTest, TheMetersOwnAddressWritesNothingAndScansAgain)
{
    SetAddr(QStringLiteral("1"));

    EXPECT_EQ(AddressWritesSince(FWrites), 0);
    // Nothing is written, yet the command is not a refusal: it goes on to the usual connection and
    // scan, and without a question or a "changed" line in the journal.
    EXPECT_EQ(Journal().mid(FLines, 2), (QStringList{U("Подключение к COM3"), U("COM3 подключён")}));
    EXPECT_EQ(Items("cbCurrDevice"), (QStringList{U("№ 1001, адрес 1"), U("№ 2002, адрес 7")}));
}

TEST_F(ToolWindowAddrTest, TextsThatAreNoAddressAreRefusedWithAnErrorBox)
{
    // The separator comes from the regional settings so that "5,5" or "5.5" is read as a number on
    // the machine at hand. Otherwise the case would give the "not a number" message in place of
    // "not an integer".
    const QString sep = Regional::DecimalSeparator();
    const QString notInteger =
        U("Параметр \"Новый сетевой адрес\" должен быть целым числом. Проверьте правильность ввода.");
    const QString notNumber = U("Параметр \"Новый сетевой адрес\" должен быть числом. Проверьте правильность ввода.");
    const QString belowOne = U("Значение параметра \"Новый сетевой адрес\" должно быть не меньше 1");
    const QString above255 = U("Значение параметра \"Новый сетевой адрес\" должно быть не больше 255");
    const struct {
        QString text;
        QString message;
    } cases[] = {
        {QStringLiteral("5") + sep + QStringLiteral("5"), notInteger},
        {QStringLiteral("abc"), notNumber},
        {QString(), notNumber},
        {QStringLiteral("0"), belowOne},
        {QStringLiteral("-3"), belowOne},
        {QStringLiteral("256"), above255},
        {QStringLiteral("100000"), above255},
    };
    // The checks go from "is a number" through "is an integer" to the range 1 to 255, each with
    // its own message. The last case guards against cutting the value short before comparing: the
    // low byte of 100000 is 160, which would pass as an address.
    for (const auto& c : cases) {
        TMessageBoxRecorder boxes;
        SetAddr(c.text);
        EXPECT_EQ(boxes.Texts(), QStringList{c.message}) << c.text.toStdString();
        EXPECT_EQ(boxes.Titles(), QStringList{U("Установка сетевого адреса LIN")});
        EXPECT_TRUE(!boxes.Requests.empty() && boxes.Requests[0].Icon == QMessageBox::Critical);
    }
    EXPECT_EQ(AddressWritesSince(FWrites), 0);
    // Stricter than the line above it: no frame of any kind went out, so a refused text does not
    // lead to a scan either.
    EXPECT_EQ(int(FLine.State->Writes.size()), FWrites); // no rescan either
    EXPECT_EQ(int(Journal().size()), FLines);
    EXPECT_TRUE(Action("actUpdateNetAddr")->isEnabled());
}

TEST_F(ToolWindowAddrTest, AddressOfAnotherMeterIsRefusedNamingThatMeter)
{
    // Set although nothing may be written, so that the refusal can only come from the address
    // being taken and not from a lack of the access text.
    FLine.AccessText = AccessText;
    TMessageBoxRecorder boxes;

    SetAddr(QStringLiteral("7"));

    // The single box is the refusal. The question before a write does not appear, because the
    // address is compared with the listed meters first.
    EXPECT_EQ(boxes.Texts(),
              QStringList{U("Сетевой адрес 7 уже занят устройством с серийным номером 2002. Адрес не изменён")});
    EXPECT_EQ(int(FLine.State->Writes.size()), FWrites);
    EXPECT_EQ(int(Journal().size()), FLines);
}

TEST_F(ToolWindowAddrTest, NewAddressIsWrittenAndTheRescanShowsTheMeterThere)
{
    FLine.AccessText = AccessText;

    SetAddr(QStringLiteral("9"));

    // The access record, then the address itself.
    EXPECT_EQ(AddressWritesSince(FWrites), 2);
    EXPECT_EQ(Journal().mid(FLines),
              (QStringList{U("Устройству с серийным номером 1001 установлен сетевой адрес 9 (был 1)"),
                           U("Подключение к COM3"), U("COM3 подключён"), U("Поиск на COM3..."),
                           TfmMain::LineCheckText(true), U("Найдено устройство с серийным номером 2002 по адресу 7"),
                           U("Найдено устройство с серийным номером 1001 по адресу 9")}));
    EXPECT_EQ(Items("cbCurrDevice"), (QStringList{U("№ 2002, адрес 7"), U("№ 1001, адрес 9")}));
    // The rescan lists by address, so the meter at 7 now comes before the moved one at 9. The
    // first entry is offered again, which means the selection does not follow the meter just
    // changed.
    EXPECT_EQ(AddrEdit()->text(), QStringLiteral("7"));
    EXPECT_TRUE(Action("actUpdateNetAddr")->isEnabled());
}

// With "Показывать обмен" on, the access record's write is journalled without its values.
TEST_F(ToolWindowAddrTest, TheJournalShowsTheAccessRecordMasked)
{
    FLine.AccessText = AccessText;
    auto* show = Child<QCheckBox>("cbShowExchange");
    ASSERT_NE(show, nullptr);
    show->setChecked(true);

    SetAddr(QStringLiteral("9"));

    // Joined into one text so that the search for the secret's bytes covers all of the journal,
    // not just the line of the write.
    const QString journal = Journal().join(QLatin1Char('\n'));
    const QStringList writes = Journal().filter(QStringLiteral(" функция 16: "));
    ASSERT_EQ(writes.size(), 1) << journal.toStdString();
    // The header stays readable: 00 0A is ten registers and 14 is hexadecimal for 20 bytes of
    // data. Those 20 bytes and the two bytes of the checksum make the 22 masked ones.
    const QString masked = QStringList(22, QStringLiteral("**")).join(QLatin1Char(' '));
    EXPECT_TRUE(writes[0].contains(QStringLiteral("запрос 01 10 00 C9 00 0A 14 %1;").arg(masked)))
        << writes[0].toStdString();
    // "RSTUV" goes out with its byte pairs swapped: 53 52 55 54 00 56.
    for (const char* secret : {"53 52", "55 54", "00 56", "RSTUV", "SRUT"})
        EXPECT_FALSE(journal.contains(QLatin1String(secret))) << secret;
}

// The field shows the meter's address; Ctrl+A and a new number replace it, and exactly that
// number is written.  A message and a journal line say so before the rescan.
TEST_F(ToolWindowAddrTest, TheAddressTypedOverTheShownOneIsWrittenAndReported)
{
    FLine.AccessText = AccessText;
    TMessageBoxRecorder boxes;
    TLegacyNumberEdit* edit = AddrEdit();
    ASSERT_EQ(edit->text(), QStringLiteral("1"));
    QStringList journalAtTheBox;
    boxes.SetAnswer(QMessageBox::Yes);
    // Takes the recorder's hook out so that a wrapper can be put in its place. The wrapper notes
    // the journal as it is when a box comes up, then hands the request on to the recorder, which
    // still logs and answers it. Each box overwrites the note, so what remains is the state at the
    // last one.
    TMessageBoxHook recorder = SetMessageBoxHook(nullptr);
    SetMessageBoxHook([&](const TMessageBoxRequest& r) {
        journalAtTheBox = Journal();
        return recorder(r);
    });

    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    // Typing 1 over the selected "1" must leave "1"; had the key been added to the old text, the
    // field would hold "11". Only then is 11 typed as the real new address.
    QTest::keyClick(edit, Qt::Key_1);
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("11"));
    EXPECT_EQ(edit->text(), QStringLiteral("11"));
    RunCommand(Action("actUpdateNetAddr"));
    // The recorder gets its own hook back before the locals the wrapper refers to go out of scope.
    SetMessageBoxHook(recorder);

    const QString done = U("Устройству с серийным номером 1001 установлен сетевой адрес 11 (был 1)");
    ASSERT_EQ(boxes.Requests.size(), 2u);
    EXPECT_EQ(boxes.Requests[0].Text, TfmMain::WriteAddrQuestion(1001, 1, 11));
    EXPECT_EQ(boxes.Requests[0].Icon, QMessageBox::Question);
    EXPECT_EQ(boxes.Requests[0].DefaultButton, QMessageBox::No);
    EXPECT_EQ(boxes.Requests[1].Text, done);
    EXPECT_EQ(boxes.Requests[1].Icon, QMessageBox::Information);
    EXPECT_EQ(boxes.Requests[1].Title, U("Установка сетевого адреса LIN"));
    // The box comes after the journal line and before the rescan.
    ASSERT_FALSE(journalAtTheBox.isEmpty());
    // At the moment of the box the success line is the journal's last, so the "connecting" line of
    // the rescan had not been written yet.
    EXPECT_EQ(journalAtTheBox.last(), done);
    EXPECT_EQ(Journal().mid(FLines, 2), (QStringList{done, U("Подключение к COM3")}));
    EXPECT_EQ(Items("cbCurrDevice"), (QStringList{U("№ 2002, адрес 7"), U("№ 1001, адрес 11")}));
}

TEST_F(ToolWindowAddrTest, SecondMeterSelectedIsTheOneMoved)
{
    FLine.AccessText = AccessText;
    // The meter at address 7 is picked. The rest of the test would fail if the write went to the
    // first meter of the list whatever was selected.
    Combo("cbCurrDevice")->setCurrentIndex(1);

    SetAddr(QStringLiteral("200"));

    EXPECT_EQ(Items("cbCurrDevice"), (QStringList{U("№ 1001, адрес 1"), U("№ 2002, адрес 200")}));
}

// The question before a write names the meter and both addresses, "Нет" first; "Нет" writes
// nothing and scans nothing.
TEST_F(ToolWindowAddrTest, NoToTheQuestionWritesNothing)
{
    FLine.AccessText = AccessText;
    // Answers the question with No, in place of the fixture's recorder, which says Yes.
    TMessageBoxRecorder boxes(QMessageBox::No);

    SetAddr(QStringLiteral("9"));

    ASSERT_EQ(boxes.Requests.size(), 1u);
    EXPECT_EQ(boxes.Requests[0].Text, U("Записать в устройство с серийным номером 1001 новый сетевой адрес?\n\n"
                                        "Адрес: 1 → 9"));
    EXPECT_EQ(boxes.Requests[0].DefaultButton, QMessageBox::No);
    EXPECT_EQ(int(FLine.State->Writes.size()), FWrites);
    EXPECT_EQ(int(Journal().size()), FLines);
}

// A meter that refuses the write (it does not take the access text) keeps its address: the
// box says so, why, and what to do; the list stays and nothing is scanned.
TEST_F(ToolWindowAddrTest, ARefusedWriteSaysTheAddressStayedInABoxWithoutARescan)
{
    FLine.AccessText = AccessText;
    // Keyed by address: this is meter 1001, which now answers requests with Modbus exception 3. It
    // is set after the first scan, so the meter has already been found and selected.
    FLine.Bus.Meters[1].ExceptionCode = 3;
    TMessageBoxRecorder boxes(QMessageBox::Yes);

    SetAddr(QStringLiteral("9"));

    const QString told = U("Адрес устройства с серийным номером 1001 не изменён (остался 1): устройство отказало в "
                           "записи. Вероятная причина: устройство не принимает заданный текст сервисного доступа. "
                           "Проверьте текст сервисного доступа и повторите.");
    // The question, answered with Yes, and then the outcome.
    ASSERT_EQ(boxes.Requests.size(), 2u);
    EXPECT_EQ(boxes.Requests[1].Text, told);
    EXPECT_EQ(boxes.Requests[1].Icon, QMessageBox::Critical);
    EXPECT_EQ(Journal().mid(FLines), (QStringList{U("Ответ-сообщение об ошибке с кодом 3"), told}));
    // The refusal of the access record ends the change, so the address write is not sent. The
    // meter is known to be where it was, and the list can stay without a rescan.
    EXPECT_EQ(AddressWritesSince(FWrites), 1) << "the access record only";
    EXPECT_EQ(Items("cbCurrDevice"), (QStringList{U("№ 1001, адрес 1"), U("№ 2002, адрес 7")}));
    EXPECT_TRUE(Action("actUpdateNetAddr")->isEnabled());
    EXPECT_TRUE(Action("actOXConnect")->isEnabled());
}

// Without an access text nothing is sent: a box says why, and there is nothing to scan again.
TEST_F(ToolWindowAddrTest, AChangeNeverSentForWantOfTheAccessTextScansNothing)
{
    // The text the connector gives as the reason. It appears word for word in the middle of the
    // box's message, between what happened and what to do about it.
    FLine.NotSetMessage = QStringLiteral("Не задан текст сервисного доступа");
    TMessageBoxRecorder boxes(QMessageBox::Yes);

    SetAddr(QStringLiteral("9"));

    // The question still comes first; the lack of the access text shows only when the write is
    // attempted.
    ASSERT_EQ(boxes.Requests.size(), 2u);
    EXPECT_EQ(boxes.Requests[1].Text, U("Адрес устройства с серийным номером 1001 не изменён: в устройство ничего не "
                                        "записано. Не задан текст сервисного доступа. Задайте текст сервисного "
                                        "доступа и повторите."));
    EXPECT_EQ(int(FLine.State->Writes.size()), FWrites) << "nothing sent, no rescan";
    EXPECT_TRUE(Action("actUpdateNetAddr")->isEnabled());
}

// One way for the confirmation of the address write to go missing. The first three flags set up
// how the line behaves, the last two members are what the tool must conclude and whether it must
// scan again.
struct TLostConfirmationCase {
    const char* What;
    bool Applied;       // the meter takes the new address
    bool Answer;        // a (damaged) answer comes, else none
    bool SilentAfter;   // the meter answers nothing afterwards
    TAddrChange Change; // what the tool finds
    bool Rescan;
};

// GoogleTest finds this by its name and argument type and prints the case's description in
// messages; otherwise it would dump the struct's bytes.
void PrintTo(const TLostConfirmationCase& c, std::ostream* os)
{
    *os << c.What;
}

class ToolWindowLostConfirmation : public ToolWindowAddrTest,
                                   public ::testing::WithParamInterface<TLostConfirmationCase> {};

// The address write's confirmation is lost: the tool asks the new address (then the old one)
// before it says anything, and its box says what it found.
TEST_P(ToolWindowLostConfirmation, AsksTheNewAddressBeforeSayingAnything)
{
    const TLostConfirmationCase& c = GetParam();
    FLine.AccessText = AccessText;
    bool silent = false;
    // Stands between the tool and the simulated meters for each request. The access record
    // (function 16) passes untouched, so the change gets as far as the address write, and only the
    // answer to that one is tampered with. The locals it refers to live until the test ends.
    FLine.State->Responder = [&](const QByteArray& request) {
        // Function 4 is the read used for asking a meter. Once silent is set, both the inquiries
        // at the new and old address and the rescan go unanswered.
        if (silent && quint8(request[1]) == 4)
            return QByteArray();
        if (quint8(request[1]) != 6)
            return FLine.Bus.Answer(request);
        // Passing the request on is what makes the simulated meter take the address. When it is
        // not passed on, the meter stays at 1 and there is no answer to use.
        QByteArray answer = c.Applied ? FLine.Bus.Answer(request) : QByteArray();
        // Set at the address write and not sooner, since the tool has to get through the access
        // record first.
        silent = c.SilentAfter;
        if (!c.Answer)
            return QByteArray();
        if (answer.isEmpty())
            answer = request.left(8);
        // XOR with a non-zero value is certain to change the byte. It is the last byte of the
        // checksum, so the answer arrives in full length and fails the check.
        answer[answer.size() - 1] = char(answer.back() ^ 0x5A); // damaged on the line
        return answer;
    };
    TMessageBoxRecorder boxes(QMessageBox::Yes);

    SetAddr(QStringLiteral("9"));

    // The expected text is built by the window's own function from the outcome the case describes,
    // so the test pins down what the tool concluded, not the wording.
    TAddrChangeOutcome outcome;
    outcome.Cause = c.Answer ? TAddrChangeCause::Damaged : TAddrChangeCause::NoAnswer;
    outcome.Change = c.Change;
    outcome.Result = TOrvexaErrorInfo::Create(oxetModbus, QString());
    const QString told = TfmMain::AddrChangeFailedText(outcome, 1001, 1, 9);
    ASSERT_EQ(boxes.Requests.size(), 2u) << boxes.Texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(boxes.Requests[1].Text, told);
    // A change that went through without its confirmation is a warning; a change that failed or
    // cannot be settled is an error.
    EXPECT_EQ(boxes.Requests[1].Icon, c.Change == TAddrChange::Changed ? QMessageBox::Warning : QMessageBox::Critical);
    const QStringList journal = Journal().mid(FLines);
    ASSERT_FALSE(journal.isEmpty());
    EXPECT_EQ(journal.contains(told), true);
    if (c.Change == TAddrChange::Changed) {
        EXPECT_TRUE(told.contains(U("изменён: 1 → 9"))) << told.toStdString();
        // The damaged or missing answer must not be journalled on its own, as it would read like a
        // failure although the address was changed.
        EXPECT_EQ(journal.first(), told) << "nothing said before the meter was asked";
    }
    // A rescan is left out only when the meter was found at its old address, as the list is then
    // still right.
    EXPECT_EQ(journal.contains(U("Подключение к COM3")), c.Rescan);
}

// In the first two cases the meter has moved to 9 and answers there, so the change counts as made.
// In the third, 9 is silent and the old address 1 answers, so nothing changed. In the fourth
// neither answers, so the outcome stays unknown and a rescan has to show where the meter is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolWindowLostConfirmation,
    ::testing::Values(TLostConfirmationCase{"taken, answer damaged", true, true, false, TAddrChange::Changed, true},
                      TLostConfirmationCase{"taken, no answer", true, false, false, TAddrChange::Changed, true},
                      TLostConfirmationCase{"not taken, no answer", false, false, false, TAddrChange::NotChanged,
                                            false},
                      TLostConfirmationCase{"silent afterwards", true, false, true, TAddrChange::Unknown, true}),
    CaseName<TLostConfirmationCase>);

// After a stopped scan the addresses it did not ask may hold a meter nobody has seen: writing
// one of them needs the engineer's word; the addresses it asked are checked as usual.
TEST_F(ToolWindowTest, AfterAStoppedScanAnAddressItDidNotAskIsWrittenOnlyWhenConfirmed)
{
    FLine.AccessText = AccessText;
    FLine.AddMeter(1, 1001);
    FLine.AddMeter(7, 2002);
    FLine.AddMeter(40, 4004); // never reached
    // Lets the first scan be stopped at address 10 and, once cleared, the later rescans run to the
    // end with the same hook in place.
    bool stop = true;
    FLine.OnRequest = [&](quint8 addr) {
        if (stop && addr == 10)
            OnWindowThread([this] { Action("actStopScan")->trigger(); });
    };
    Create();
    Connect();
    ASSERT_EQ(Items("cbCurrDevice"), (QStringList{U("№ 1001, адрес 1"), U("№ 2002, адрес 7")}));
    stop = false;
    const int writes = int(FLine.State->Writes.size());

    {
        TMessageBoxRecorder boxes;
        boxes.SetAnswer(QMessageBox::No);
        SetAddr(QStringLiteral("40"));
        // The question about an unasked address takes the place of the ordinary write question;
        // the two are not asked one after the other.
        EXPECT_EQ(boxes.Texts(), QStringList{TfmMain::UnaskedAddrQuestion(40)});
        EXPECT_EQ(boxes.Titles(), QStringList{U("Установка сетевого адреса LIN")});
        ASSERT_EQ(boxes.Requests.size(), 1u);
        EXPECT_EQ(boxes.Requests[0].DefaultButton, QMessageBox::No);
        EXPECT_EQ(int(FLine.State->Writes.size()), writes) << "nothing written, no rescan";
    }
    {
        // An address the scan asked needs only the question before any write.
        TMessageBoxRecorder boxes;
        boxes.SetAnswer(QMessageBox::Yes);
        // Address 9 lies within the ten the stopped scan asked, and no meter answered there, so it
        // is known to be free.
        SetAddr(QStringLiteral("9"));
        EXPECT_EQ(boxes.Texts(),
                  (QStringList{TfmMain::WriteAddrQuestion(1001, 1, 9),
                               U("Устройству с серийным номером 1001 установлен сетевой адрес 9 (был 1)")}))
            << "the write's question, then the message that it was done";
        EXPECT_EQ(AddressWritesSince(writes), 2);
        // The rescan after the write is not stopped, so it finds the meter at 40 that the first
        // scan did not reach: the very address refused above was taken.
        EXPECT_EQ(Items("cbCurrDevice"),
                  (QStringList{U("№ 2002, адрес 7"), U("№ 1001, адрес 9"), U("№ 4004, адрес 40")}));
    }
    // The full rescan asked every address: no question any more.
    {
        TMessageBoxRecorder boxes(QMessageBox::Yes);
        // Meter 2002 at address 7 is now first in the list and therefore the one selected. Address
        // 41 was past the stop of the first scan but was asked by the full one, so the ordinary
        // question is enough.
        SetAddr(QStringLiteral("41"));
        EXPECT_EQ(boxes.Texts(),
                  (QStringList{TfmMain::WriteAddrQuestion(2002, 7, 41),
                               U("Устройству с серийным номером 2002 установлен сетевой адрес 41 (был 7)")}));
    }
}

TEST_F(ToolWindowTest, AnUnaskedAddressConfirmedWithYesIsWritten)
{
    FLine.AccessText = AccessText;
    FLine.AddMeter(1, 1001);
    FLine.AtAddr(3, [this] { OnWindowThread([this] { Action("actStopScan")->trigger(); }); });
    Create();
    Connect();
    // Removes the stop set for address 3; otherwise the rescan after the write would be stopped
    // there too and would not reach the meter at its new address 200.
    FLine.OnRequest = nullptr;
    const int writes = int(FLine.State->Writes.size());
    TMessageBoxRecorder boxes;
    boxes.SetAnswer(QMessageBox::Yes);

    SetAddr(QStringLiteral("200"));

    // One question and one message: confirming the unasked address also counts as the consent to
    // write.
    EXPECT_EQ(boxes.Texts(),
              (QStringList{TfmMain::UnaskedAddrQuestion(200),
                           U("Устройству с серийным номером 1001 установлен сетевой адрес 200 (был 1)")}));
    EXPECT_EQ(AddressWritesSince(writes), 2);
    EXPECT_EQ(Items("cbCurrDevice"), QStringList{U("№ 1001, адрес 200")});
}

// ---------------------------------------------------------------- over the simulator

TEST(ToolWindowSim, FindsTheSimulatedMetersAndMovesOne)
{
    if (!TSimProcess::Available())
        GTEST_SKIP() << "orvexa-sim is not built in this tree";
    // Declared before the window so that it outlives it: the window's port lister refers to it,
    // and its port stays in place until the window is gone.
    TSimProcess sim;
    ASSERT_TRUE(sim.Start(TSimProcess::Meter(3, 1001, 1, 10) + TSimProcess::Meter(17, 2002, 1, 10)
                          + QStringList{QStringLiteral("--access-text"), AccessText}))
        << qPrintable(sim.ErrorText());
    TMessageBoxRecorder boxes(QMessageBox::Yes);
    TfmMain window(
        [] {
            // The connector gets the same access text the simulator was started with, or the write
            // would be refused. The range 1 to 20 takes in both meters, at 3 and 17, and the new
            // address 9, and spares the test the rest of the addresses.
            auto orvexa = MakeQuickSerialConnector(15);
            GiveAccessText(*orvexa, AccessText);
            orvexa->SetScanRange(1, 20);
            return orvexa;
        },
        [&] { return QStringList{sim.LinkPath()}; });
    auto* journal = window.findChild<QPlainTextEdit*>(QStringLiteral("memJournal"));
    auto* devices = window.findChild<QComboBox*>(QStringLiteral("cbCurrDevice"));
    auto* edit = window.findChild<TLegacyNumberEdit*>(QStringLiteral("neNetAddr"));

    RunToolCommand(window, window.findChild<QAction*>(QStringLiteral("actOXConnect")));
    // Compares just the end of the journal, since the lines before it name the simulator's port.
    EXPECT_TRUE(journal->toPlainText().endsWith(U("Найдено устройство с серийным номером 1001 по адресу 3\n"
                                                  "Найдено устройство с серийным номером 2002 по адресу 17")));
    ASSERT_EQ(devices->count(), 2);

    // Meter 1001 at address 3 is first in the list and so the one selected. Its new address 9 is
    // still below 17, so the order of the list stays the same after the rescan.
    edit->setText(QStringLiteral("9"));
    RunToolCommand(window, window.findChild<QAction*>(QStringLiteral("actUpdateNetAddr")));

    ASSERT_EQ(devices->count(), 2);
    EXPECT_EQ(devices->itemText(0), U("№ 1001, адрес 9"));
    EXPECT_EQ(devices->itemText(1), U("№ 2002, адрес 17"));
}

} // namespace
