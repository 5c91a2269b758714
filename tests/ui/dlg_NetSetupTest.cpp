/*
 * Works the connection settings dialog as an operator would and checks what it shows, refuses and
 * hands back. The fixture fills the dialog by Prepare and shows it; a test then edits fields,
 * presses a button and reads the outcome from Values(), result() and the recorded message boxes. A
 * port has to be selected after Prepare, which builds the port list anew. The port list has tests
 * of its own for Windows and for other systems, and text widths are measured only where the fonts
 * allow it.
 */
#include "ui/dlg_NetSetup.h"

#include "controls/PortList.h"
#include "platform/SerialPort.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Program.h"

#include <QFile>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A prepared dialog shown on screen, every message box answered and recorded.
class NetSetupDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All of these pass the checks except the empty port name, which leaves nothing selected:
        // OK is refused until a test calls SelectPort.
        dlg.Prepare(QString(), 1, 2, false, 100, 100, QStringLiteral("127.0.0.1"), 17235);
        dlg.show();
    }

    // Presses OK; true when the dialog closed.
    bool PressOk()
    {
        // The click is handled before mouseClick returns, and a message box it brings up is
        // answered by the recorder, so the visibility read next is already the outcome.
        QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
        return !dlg.isVisible();
    }

    // Offers a port named Name so that it can be selected.
    void SelectPort(const QString& Name)
    {
        dlg.cbLINPort->addItem(Name);
        // Selects by position rather than by name: the computer may already list a port of the
        // same name, and the last entry is the one just added.
        dlg.cbLINPort->setCurrentIndex(dlg.cbLINPort->count() - 1);
    }

    // Members are built in this order and destroyed in reverse, so the title and the recorder are
    // in place for the whole life of the dialog.
    TTitleGuard title{ProgramTitle()};
    TMessageBoxRecorder boxes;
    TdlgNetSetup dlg;
};

} // namespace

TEST_F(NetSetupDialog, CarriesTheCaptionsAndSizeOfTheForm)
{
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Настройка соединения"));
    EXPECT_EQ(dlg.size(), QSize(243, 356));
    // Equal limits mean that the window cannot be resized.
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_EQ(dlg.gbLIN->title(), QStringLiteral("Соединение с Орвекса"));
    EXPECT_EQ(dlg.gbOutConnection->title(), QStringLiteral("Выходное соединение"));
    EXPECT_EQ(dlg.lbLINPortHeader->text(), QStringLiteral("Порт"));
    EXPECT_EQ(dlg.cbAutoReconnect->text(), QStringLiteral("Автоматически переподключаться"));
    EXPECT_EQ(dlg.btnOk->text(), QStringLiteral("ОК"));
    EXPECT_EQ(dlg.btnCancel->text(), QStringLiteral("Отмена"));
    EXPECT_TRUE(dlg.btnOk->isDefault());
    EXPECT_FALSE(dlg.cbLINPort->isEditable());
    EXPECT_EQ(dlg.frQORADSetup->grpQORAD->title(), QStringLiteral("QORAD"));
    EXPECT_EQ(dlg.frTCPClientSetup->gbTCPClientSetup->title(), QStringLiteral("TCP-клиент"));
    EXPECT_EQ(dlg.frQORADSetup->neDeviceID->EditLabel()->text(), QStringLiteral("ID компьютера"));
    EXPECT_EQ(dlg.frQORADSetup->neMultiplier->EditLabel()->text(), QStringLiteral("Мультипликатор"));
    EXPECT_EQ(dlg.frTCPClientSetup->nePort->EditLabel()->text(), QStringLiteral("Порт"));
    EXPECT_EQ(dlg.frTCPClientSetup->lbHost->text(), QStringLiteral("Хост"));
    EXPECT_EQ(dlg.neDevice1NetAddr->EditLabel()->text(), QStringLiteral("Сетевой адрес устройства 1"));
    EXPECT_EQ(dlg.neDevice2NetAddr->EditLabel()->text(), QStringLiteral("Сетевой адрес устройства 2"));
    EXPECT_EQ(dlg.neDevice1NetAddr->width(), 51);
    EXPECT_EQ(dlg.cbLINPort->width(), 76);
    // The host comes before the port in the tab order.
    EXPECT_EQ(NextTabStop(dlg.frTCPClientSetup->leHost), dlg.frTCPClientSetup->nePort);
    // Comes last because GTEST_SKIP leaves the test at once; the checks above have run by then,
    // and only the measuring is lost.
    if (const std::string why = FontMetricsUncheckable(dlg); !why.empty())
        GTEST_SKIP() << "labels not measured: " << why;
    EXPECT_EQ(CutOffLabels(dlg), QStringList());
}

TEST_F(NetSetupDialog, PrepareShowsTheValuesAndRoundsTheMultiplier)
{
    // 255 and 65535 are the largest address and TCP port that OK lets through. The multiplier 2.6
    // has to come out as a whole number, and the spaces around the host have to survive.
    dlg.Prepare(QString(), 7, 255, true, 42, 2.6, QStringLiteral(" host.example "), 65535);
    EXPECT_EQ(dlg.cbLINPort->currentIndex(), -1);
    EXPECT_EQ(dlg.cbLINPort->currentText(), QString());
    EXPECT_EQ(dlg.neDevice1NetAddr->text(), QStringLiteral("7"));
    EXPECT_EQ(dlg.neDevice2NetAddr->text(), QStringLiteral("255"));
    EXPECT_TRUE(dlg.cbAutoReconnect->isChecked());
    EXPECT_EQ(dlg.frQORADSetup->neDeviceID->text(), QStringLiteral("42"));
    EXPECT_EQ(dlg.frQORADSetup->neMultiplier->text(), QStringLiteral("3"));
    EXPECT_EQ(dlg.frTCPClientSetup->leHost->text(), QStringLiteral(" host.example "));
    EXPECT_EQ(dlg.frTCPClientSetup->nePort->text(), QStringLiteral("65535"));

    // OK with the rounded multiplier hands the rounded number back; the host stays as typed.
    SelectPort(QStringLiteral("COM7"));
    // The texts of the boxes are printed on failure, as they name the field that was refused.
    ASSERT_TRUE(PressOk()) << boxes.Texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const TNetSetupValues v = dlg.Values();
    EXPECT_EQ(v.LINPort, QStringLiteral("COM7"));
    EXPECT_EQ(v.Device1NetAddr, 7);
    EXPECT_EQ(v.Device2NetAddr, 255);
    EXPECT_TRUE(v.AutoReconnect);
    EXPECT_EQ(v.QORADDeviceID, 42);
    // The 2.6 given to Prepare is gone: the value is read from the field, which shows 3.
    EXPECT_EQ(v.QORADMultiplier, 3.0);
    EXPECT_EQ(v.TCPHost, QStringLiteral(" host.example "));
    EXPECT_EQ(v.TCPPort, 65535);
    EXPECT_TRUE(boxes.Requests.empty());
}

// The adapter of the saved port is unplugged: the port stays chosen, shown as absent, and the
// other settings can be saved with it.
TEST_F(NetSetupDialog, ASavedPortThatIsAbsentStaysSelectableAndOkKeepsIt)
{
#ifdef Q_OS_WIN
    const QString absent = QStringLiteral("COM250");
    const QString shown = QStringLiteral("COM250 (не подключён)");
#else
    const QString absent = QStringLiteral("/dev/ttyUSB250");
    const QString shown = QStringLiteral("ttyUSB250 (не подключён)");
#endif
    // The rest means something only if this computer does not have the port. A negative index is
    // FindPort's answer for a name that is not in the list.
    ASSERT_LT(FindPort(dlg.cbLINPort, absent), 0);
    dlg.Prepare(absent, 1, 2, false, 100, 100, QStringLiteral("127.0.0.1"), 17235);
    dlg.show();
    EXPECT_EQ(dlg.cbLINPort->currentText(), shown);
    // The absent port goes after those that were found, so its row is the last one.
    EXPECT_EQ(dlg.cbLINPort->currentIndex(), dlg.cbLINPort->count() - 1);
    EXPECT_EQ(dlg.cbLINPort->toolTip(), absent);
    // findText gives the first match from the top. Had the port been added twice, the first of the
    // two would lie before the last row and the numbers would differ.
    EXPECT_EQ(dlg.cbLINPort->findText(shown), dlg.cbLINPort->count() - 1) << "listed once";
    // Read whole: the box grows to the left for it, keeping its right edge, clear of its caption
    // (measured only where the fonts are those of a real desktop).
    if (FontMetricsUncheckable(dlg).empty()) {
        // 20 px of the box are not counted as room for the text.
        EXPECT_GE(dlg.cbLINPort->width() - 20, dlg.cbLINPort->fontMetrics().horizontalAdvance(shown));
        // QRect::right() is x + width - 1. A box of the usual 76 px placed at x = 155 ends at 230,
        // and the widened one has to end there too.
        EXPECT_EQ(dlg.cbLINPort->geometry().right(), 155 + 76 - 1);
        EXPECT_GT(dlg.cbLINPort->x(), dlg.lbLINPortHeader->geometry().right());
    }

    dlg.neDevice2NetAddr->setText(QStringLiteral("9"));
    ASSERT_TRUE(PressOk()) << boxes.Texts().join(QLatin1Char('\n')).toStdString();
    // The saved name comes back, without the note that the list shows beside it.
    EXPECT_EQ(dlg.Values().LINPort, absent);
    EXPECT_EQ(dlg.Values().Device2NetAddr, 9);
    EXPECT_TRUE(boxes.Requests.empty());

    // Another port may be picked instead; the absent one stays in the list.
    dlg.Prepare(absent, 1, 2, false, 100, 100, QStringLiteral("127.0.0.1"), 17235);
    // The second Prepare with the same absent port must replace the entry of the first. A leftover
    // would be found first, above the last row.
    EXPECT_EQ(dlg.cbLINPort->findText(shown), dlg.cbLINPort->count() - 1) << "added once per Prepare";
}

#ifndef Q_OS_WIN
TEST_F(NetSetupDialog, PortListHoldsTheDevicesOfTheNamedFoldersSortedAndSelectsTheSavedOne)
{
    QTemporaryDir ports;
    ASSERT_TRUE(ports.isValid());
    // Links to /dev/null stand in for serial ports: a link is followed to a character device,
    // which a plain file is not. They are made out of order, so that the sorting has something to
    // do.
    for (const char* name : {"COM3", "COM1", "COM10"})
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), ports.filePath(QString::fromLatin1(name))));
    // A plain file is no serial device.
    QFile plain(ports.filePath(QStringLiteral("COM2")));
    // Opening for writing is what creates the file; nothing needs to be written to it.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Has to be set before Prepare, which is when the ports are enumerated.
    TEnvGuard env(VirtualPortsVariable, QFile::encodeName(ports.path()));

    const QString com3 = ports.filePath(QStringLiteral("COM3"));
    dlg.Prepare(com3, 1, 2, false, 100, 100, QStringLiteral("127.0.0.1"), 17235);
    QStringList items;
    // Row i of the box becomes items[i], so a position found in items serves below as a row number
    // of the box too.
    for (int i = 0; i < dlg.cbLINPort->count(); ++i)
        items << dlg.cbLINPort->itemData(i).toString();
    const auto at = [&](const char* name) { return items.indexOf(ports.filePath(QString::fromLatin1(name))); };
    // An ASSERT because indexOf gives -1 for a missing name, and -1 would pass the "less than"
    // check that follows.
    ASSERT_GE(at("COM1"), 0) << items.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(at("COM1"), at("COM10"));
    // The order is that of text, not of numbers: COM10 comes before COM3 because '1' sorts before
    // '3'.
    EXPECT_LT(at("COM10"), at("COM3"));
    EXPECT_EQ(at("COM2"), -1);
    // Shown by the short name, in full in the tooltips; the full name is what is read back.
    EXPECT_EQ(dlg.cbLINPort->currentIndex(), at("COM3"));
    EXPECT_EQ(dlg.cbLINPort->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(dlg.cbLINPort->itemData(at("COM3"), Qt::ToolTipRole).toString(), com3);
    EXPECT_EQ(dlg.cbLINPort->toolTip(), com3);
    EXPECT_EQ(dlg.Values().LINPort, com3);

    // A second Prepare enumerates afresh rather than adding to the list.
    const int count = dlg.cbLINPort->count();
    dlg.Prepare(com3, 1, 2, false, 100, 100, QStringLiteral("127.0.0.1"), 17235);
    // Were the list not cleared, the count would grow with each Prepare.
    EXPECT_EQ(dlg.cbLINPort->count(), count);
}

#else
// Port names ignore case there: a saved "com3" selects the listed COM3.  The list is the
// system's (folders add nothing on Windows).
TEST_F(NetSetupDialog, SavedPortIsFoundWithoutRegardToCase)
{
    // Whatever the computer has is used, as no port can be added for the test. The lowered name
    // goes in, and the spelling of the system's list has to come out.
    const QStringList ports = EnumSerialPorts();
    if (ports.isEmpty())
        GTEST_SKIP() << "no serial port on this computer";
    dlg.Prepare(ports.first().toLower(), 1, 2, false, 100, 100, QStringLiteral("127.0.0.1"), 17235);
    EXPECT_EQ(dlg.cbLINPort->currentText(), ports.first());
}
#endif

TEST_F(NetSetupDialog, OkWithAnInvalidFieldKeepsTheDialogOpenAndShowsTheMessage)
{
    // Each case spoils an otherwise valid dialog, so the message can only come from the field it
    // touched. Spoil sets the text directly instead of typing it, which gets a "-1" into the
    // device ID although that field takes no minus from the keyboard.
    struct TCase {
        const char* Name;
        std::function<void(TdlgNetSetup&)> Spoil;
        const char* Message;
    };
    const TCase cases[] = {
        {"device ID 0", [](TdlgNetSetup& d) { d.frQORADSetup->neDeviceID->setText(QStringLiteral("0")); },
         "Значение параметра \"ID компьютера\" должно быть больше 0."},
        {"multiplier 0", [](TdlgNetSetup& d) { d.frQORADSetup->neMultiplier->setText(QStringLiteral("0")); },
         "Значение параметра \"Мультипликатор\" должно быть больше 0."},
        {"port 70000", [](TdlgNetSetup& d) { d.frTCPClientSetup->nePort->setText(QStringLiteral("70000")); },
         "Значение параметра \"Порт\" должно быть не больше 65535."},
        {"empty address 1", [](TdlgNetSetup& d) { d.neDevice1NetAddr->clear(); },
         "Параметр \"Сетевой адрес устройства 1\" должен быть целым числом. Проверьте правильность ввода."},
        {"address 2 of 256", [](TdlgNetSetup& d) { d.neDevice2NetAddr->setText(QStringLiteral("256")); },
         "Значение параметра \"Сетевой адрес устройства 2\" должно быть не больше 255."},
        {"address 1 of 0", [](TdlgNetSetup& d) { d.neDevice1NetAddr->setText(QStringLiteral("0")); },
         "Значение параметра \"Сетевой адрес устройства 1\" должно быть не меньше 1."},
        {"no port selected", [](TdlgNetSetup& d) { d.cbLINPort->setCurrentIndex(-1); }, "Некорректный COM-порт."},
        // Checks stop at the first failure: the device ID comes before the port.
        {"device ID and port",
         [](TdlgNetSetup& d) {
             d.frQORADSetup->neDeviceID->setText(QStringLiteral("-1"));
             d.frTCPClientSetup->nePort->setText(QStringLiteral("x"));
         },
         "Значение параметра \"ID компьютера\" должно быть больше 0."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Undoes what the previous case spoiled. It also clears the port selection, so SelectPort
        // has to follow it; the case without a port then takes the selection away again.
        dlg.Prepare(QString(), 1, 2, false, 100, 100, QStringLiteral("127.0.0.1"), 17235);
        SelectPort(QStringLiteral("COM1"));
        dlg.show();
        c.Spoil(dlg);
        // Taken after Spoil and before the click: what has to survive the refusal is the spoiled
        // text, not the prepared one.
        const QString typed = dlg.frTCPClientSetup->nePort->text();
        QWidget* focused = QApplication::focusWidget();
        // The recorder keeps adding to Requests, so without this the count of 1 below would hold
        // for the first case only.
        boxes.Requests.clear();

        EXPECT_FALSE(PressOk());
        // An ASSERT, because Requests[0] is read next. One box is also the whole answer to the
        // case with two bad fields.
        ASSERT_EQ(boxes.Requests.size(), 1u);
        EXPECT_EQ(boxes.Requests[0].Text, QString::fromUtf8(c.Message));
        EXPECT_EQ(boxes.Requests[0].Title, ProgramTitle());
        EXPECT_EQ(boxes.Requests[0].Icon, QMessageBox::Critical);
        // Input stays as it was, and so does the focus.
        EXPECT_EQ(dlg.frTCPClientSetup->nePort->text(), typed);
        EXPECT_EQ(QApplication::focusWidget(), focused);
    }
}

TEST_F(NetSetupDialog, LimitsOfPortAndMultiplierPass)
{
    // 0 is a valid port although the device ID and the multiplier must be above 0; those two are
    // prepared as 1, their least whole value.
    for (const char* port : {"0", "65535"}) {
        dlg.Prepare(QString(), 1, 2, false, 1, 1, QStringLiteral("h"), 0);
        SelectPort(QStringLiteral("COM1"));
        // An accepted OK has hidden the dialog in the previous round, so it is shown again for the
        // click.
        dlg.show();
        dlg.frTCPClientSetup->nePort->setText(QString::fromLatin1(port));
        EXPECT_TRUE(PressOk()) << port;
        EXPECT_EQ(dlg.Values().TCPPort, QString::fromLatin1(port).toInt());
    }
    EXPECT_TRUE(boxes.Requests.empty()) << boxes.Texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(NetSetupDialog, CancelAndEscapeNeverCheck)
{
    // 999 is above the limit of 255 and an empty ID is no number: OK would refuse both, so a run
    // without message boxes shows that no check was made.
    dlg.neDevice1NetAddr->setText(QStringLiteral("999"));
    dlg.frQORADSetup->neDeviceID->clear();
    // Escape cancels, also from inside a number field.
    QTest::keyClick(dlg.neDevice1NetAddr, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    dlg.show();
    QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    dlg.show();
    dlg.close(); // the close box
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(boxes.Requests.empty());
}

TEST_F(NetSetupDialog, IDAndMultiplierTakeDigitsOnly)
{
    for (TNumberEdit* edit : {dlg.frQORADSetup->neDeviceID, dlg.frQORADSetup->neMultiplier}) {
        edit->clear();
        edit->setFocus();
        // The signs, the space and the letter are dropped one by one while the digits pass, which
        // leaves 123. The Backspace after it shows that editing keys still work.
        QTest::keyClicks(edit, QStringLiteral("-1+2 a3"));
        EXPECT_EQ(edit->text(), QStringLiteral("123")) << edit->objectName().toStdString();
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), QStringLiteral("12"));
    }
    // The addresses take a sign, as every whole-number field does.
    dlg.neDevice1NetAddr->clear();
    // The sign is accepted while typing only. The range is checked on OK, which refuses an address
    // below 1.
    QTest::keyClicks(dlg.neDevice1NetAddr, QStringLiteral("-1"));
    EXPECT_EQ(dlg.neDevice1NetAddr->text(), QStringLiteral("-1"));
}

TEST_F(NetSetupDialog, FramesGiveZeroForInvalidInput)
{
    // setText does not go through the keyboard, so letters get into a field that takes only digits
    // when typed into.
    dlg.frQORADSetup->neDeviceID->setText(QStringLiteral("abc"));
    dlg.frTCPClientSetup->nePort->setText(QStringLiteral("70000"));
    EXPECT_EQ(dlg.frQORADSetup->DeviceID(), 0);
    // 70000 is a number but above 65535, and it gives the same 0 as no number at all. As 0 is also
    // a valid port, a caller cannot tell the two apart by the result; the getters bring up no
    // message either.
    EXPECT_EQ(dlg.frTCPClientSetup->Port(), 0);
    EXPECT_TRUE(boxes.Requests.empty());
}

TEST_F(NetSetupDialog, ExecuteIsTrueOnlyAfterAnAcceptedOk)
{
    // SetUp has shown the dialog as an ordinary window. Execute is to open it as a modal one,
    // which is what WhenModal looks for.
    dlg.hide();
    dlg.Prepare(QString(), 3, 4, false, 5, 6, QStringLiteral("h"), 7);
    // Has to be set up before Execute, which does not return until the dialog closes: the timer of
    // WhenModal fires inside the event loop that Execute runs.
    WhenModal<TdlgNetSetup>([this](TdlgNetSetup* d) {
        QTest::mouseClick(d->btnOk, Qt::LeftButton); // refused: no port
        d->cbLINPort->addItem(QStringLiteral("COM9"));
        d->cbLINPort->setCurrentIndex(d->cbLINPort->count() - 1);
        // The refused click has left the same modal run open, so this one ends it and Execute
        // returns true.
        QTest::mouseClick(d->btnOk, Qt::LeftButton);
    });
    EXPECT_TRUE(dlg.Execute());
    // One text for two clicks: the accepted OK has nothing to ask.
    EXPECT_EQ(boxes.Texts(), QStringList{QStringLiteral("Некорректный COM-порт.")});
    EXPECT_EQ(dlg.Values().LINPort, QStringLiteral("COM9"));

    // WhenModal serves one window and then stops its timer, so the second run needs its own. The
    // dialog still holds the valid figures and COM9, so the false result comes from Cancel alone.
    WhenModal<TdlgNetSetup>([](TdlgNetSetup* d) { QTest::mouseClick(d->btnCancel, Qt::LeftButton); });
    EXPECT_FALSE(dlg.Execute());
}
