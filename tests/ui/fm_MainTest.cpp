#include "ui/fm_Main.h"

#include "accounting/DayJournal.h"
#include "core/DebugUtils.h"
#include "platform/IniFile.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LocaleGuard.h"
#include "tests/support/SimProcess.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Program.h"
#include "ui/Shape.h"
#include "ui/ValueDisplay.h"
#include "ui/dlg_NetSetup.h"
#include "ui/dlg_UpdateVDeltas.h"
#include "ui/fm_About.h"
#include "ui/fr_OrvexaInfo.h"

#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include <functional>
#include <limits>
#include <memory>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// The names of a menu's items in order; "-" for a separator.
QStringList MenuItems(const QMenu* Menu)
{
    QStringList items;
    for (const QAction* a : Menu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    return items;
}

QString Text(const QObject& Window, const char* Label)
{
    const auto* label = Child<QLabel>(Window, Label);
    return label ? label->text() : QStringLiteral("<missing>");
}

QColor Colour(const QObject& Window, const char* Shape)
{
    const auto* shape = Child<TShape>(Window, Shape);
    return shape ? shape->BrushColor() : QColor();
}

QAction* Action(const QObject& Window, const char* Name)
{
    return Child<QAction>(Window, Name);
}

// A window over settings in a temporary folder: the bus port cannot be opened and nothing
// is sent, unless a test writes other settings first.  The current user's autostart
// entries live in the same folder; every message box is answered and recorded.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // A test that ended the program leaves the Quit that Qt posts when its last window
        // closed; delivered here, it would tell this test's window that the program ends.
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
        Ini.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), NoPort());
        Ini.WriteString(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Host"), QString());
    }

    // The offscreen platform has no notification area; the window is told there is one
    // while TrayUp is true.
    std::unique_ptr<TfmMain> Create(const QStringList& Switches = {})
    {
        TfmMainEnvironment env;
        env.DeviceSet.IniSettingsFileName = Ini.FileName();
        env.Arguments = QStringList{QStringLiteral("TempVelmora")} + Switches;
        env.TrayAvailable = [this] { return TrayUp; };
        env.DeviceSet.Clock = UseClock;
        auto w = std::make_unique<TfmMain>(nullptr, std::move(env));
        // The first poll runs on the bus thread; the window shows it once it is accounted.
        EXPECT_TRUE(WaitUntil([&] { return w->Devices().AccountedPolls() >= 1; }, 10000));
        return w;
    }

    bool TrayUp = true;
    // The window's and the device set's clock; null: the system's.
    IClock* UseClock = nullptr;

    QString NoPort() const { return Dir.filePath(QStringLiteral("ttyNone")); }
    QString AutostartEntry() const { return Dir.filePath(QStringLiteral("config/autostart/Velmora.desktop")); }

    QTemporaryDir Dir;
    TIniFile Ini{Dir.filePath(QStringLiteral("TempVelmora.ini"))};
    TEnvGuard Config{"XDG_CONFIG_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("config")))};
    TLocaleGuard Locale{QStringLiteral("en_US")};
    TTitleGuard Title{ProgramTitle()};
    TMessageBoxRecorder Boxes{QMessageBox::No};
};

} // namespace

TEST_F(MainWindow, CarriesTheCaptionsMenusAndSizesOfTheForm)
{
    const auto w = Create();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Система учёта тех. воды на БУ Velmora"));
    // The client area sits inside a 3 px border below the menu bar.
    const QWidget* client = Child<QWidget>(*w, "pnlClient");
    EXPECT_EQ(client->size(), QSize(518, 360));
    EXPECT_EQ(client->mapTo(w.get(), QPoint(0, 0)), QPoint(3, w->menuBar()->height() + 3));
    EXPECT_EQ(w->centralWidget()->size(), QSize(524, 366));
    EXPECT_EQ(w->width(), 524);
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    const struct {
        const char* Name;
        const char* Caption;
    } actions[] = {
        {"actNetSetup", "&Настройка сетевых подключений..."},
        {"actChangeDeviceCount", "&Режим работы с одним устройством"},
        {"miIsSingleDeviceMode", "&Режим работы с одним устройством"},
        {"actDevice1Inversion", "Инверсия прибора &1"},
        {"actDevice2Inversion", "Инверсия прибора &2"},
        {"actUpdateVDeltas", "&Корректировка суммарных объёмов..."},
        {"actResetDeltaVDay", "Сбросить суммарный объём за су&тки"},
        {"actResetDeltaVWell", "Сбросить суммарный объём за сква&жину"},
        {"actResetDeltaVWellGroup", "Сбросить суммарный объём за к&уст"},
#ifdef Q_OS_WIN
        {"actAutoStart", "&Автозапуск при старте Windows"},
#else
        {"actAutoStart", "&Автозапуск при входе в систему"},
#endif
        {"actMaximizeApp", "&Восстановить окно"},
        {"actAbout", "&О программе..."},
        {"actExit", "В&ыход"},
    };
    // Every menu item is chosen with Alt and its underlined letter.
    for (const auto& a : actions) {
        QAction* action = Action(*w, a.Name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromUtf8(a.Caption)) << a.Name;
        EXPECT_TRUE(action->shortcut().isEmpty()) << a.Name;
    }
    EXPECT_EQ(Action(*w, "actMaximizeApp")->toolTip(), QStringLiteral("Восстановить окно программы Velmora"));
    EXPECT_EQ(Action(*w, "actExit")->toolTip(), QStringLiteral("Выход из приложения"));
    EXPECT_EQ(Child<QPushButton>(*w, "btnClose")->text(), QStringLiteral("В&ыход"));

    const QList<QAction*> menus = w->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    // Each opens with Alt and its first letter.
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&Файл"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("&Настройка"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("&Справка"));
    EXPECT_EQ(MenuItems(menus[0]->menu()), (QStringList{"actHistory", "actAutoStart", "-", "actExit"}));
    EXPECT_EQ(Action(*w, "actHistory")->text(), QStringLiteral("&История по суткам..."));
    EXPECT_EQ(
        MenuItems(menus[1]->menu()),
        (QStringList{"actNetSetup", "-", "miIsSingleDeviceMode", "-", "actDevice1Inversion", "actDevice2Inversion", "-",
                     "actUpdateVDeltas", "actResetDeltaVDay", "actResetDeltaVWell", "actResetDeltaVWellGroup"}));
    EXPECT_EQ(MenuItems(menus[2]->menu()), (QStringList{"actBusStatistics", "actAbout"}));
    EXPECT_EQ(MenuItems(w->TrayMenu()),
              (QStringList{"actMaximizeApp", "actAutoStart", "-", "actNetSetup", "-", "actChangeDeviceCount", "-",
                           "actResetDeltaVDay", "actResetDeltaVWell", "actResetDeltaVWellGroup", "-",
                           "actBusStatistics", "actAbout", "-", "actExit"}));
    // Its first line; the faults of the closed port follow it.
    EXPECT_EQ(w->TrayIcon()->toolTip().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Система учёта тех. воды на БУ Velmora"));
    EXPECT_FALSE(w->TrayIcon()->icon().isNull());

    EXPECT_EQ(Child<QGroupBox>(*w, "gbLIN")->title(), QStringLiteral("Шина данных"));
    EXPECT_EQ(Child<QGroupBox>(*w, "gbQORAD")->title(), QStringLiteral("QORAD"));
    EXPECT_EQ(Text(*w, "lbLINPortHeader"), QStringLiteral("Порт"));
    EXPECT_EQ(Text(*w, "lbQORAD_IDHeader"), QStringLiteral("ID устройства"));
    EXPECT_EQ(Text(*w, "lbQORADHostHeader"), QStringLiteral("Хост"));
    EXPECT_EQ(Text(*w, "lbQORADPortHeader"), QStringLiteral("Порт"));
    EXPECT_EQ(Text(*w, "lbDeltaVDayHeader"), QStringLiteral("Суммарный объём за сутки:"));
    EXPECT_EQ(Text(*w, "lbDeltaVWellHeader"), QStringLiteral("Суммарный объём за скважину:"));
    EXPECT_EQ(Text(*w, "lbDeltaVWellGroupHeader"), QStringLiteral("Показания счётчика:"));
    for (const char* unit : {"lbDeltaVDayUnit", "lbDeltaVWellUnit", "lbDeltaVWellGroupUnit"})
        EXPECT_EQ(Text(*w, unit), QStringLiteral("м3"));
    // 16 pt in Tahoma; a wider face in its place is made smaller until the captions fit.
    const QFont big = Child<QLabel>(*w, "lbDeltaVDay")->font();
    if (big.family() == QStringLiteral("Tahoma")) {
        EXPECT_EQ(big.pointSize(), 16);
    }
    EXPECT_LE(big.pointSize(), 16);
    EXPECT_GE(big.pointSize(), 12);
    // The port's name takes the rest of its box, right of its header.
    EXPECT_EQ(Child<QLabel>(*w, "lbLINPort")->geometry().right(), Child<QWidget>(*w, "gbLIN")->width() - 5);
    EXPECT_EQ(Child<QLabel>(*w, "lbQORADHost")->width(), 86);
    EXPECT_EQ(Child<TShape>(*w, "shpLINState")->size(), QSize(12, 12));
    EXPECT_EQ(Child<QWidget>(*w, "Panel1")->height(), 42);
    EXPECT_EQ(Child<QWidget>(*w, "pnlDevices")->height(), 134);
    EXPECT_EQ(Child<QLabel>(*w, "imgLogo")->pixmap().size(), QSize(373, 41));
    EXPECT_EQ(CutOffLabels(*w, {"imgLogo", "lbLINPort", "lbQORADHost", "lbError"}), QStringList());
}

// A simulator's link name is shown whole beside its header.
TEST_F(MainWindow, ThePortsNameIsShownWhole)
{
    Ini.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), Dir.filePath(QStringLiteral("ttyORVEXA")));
    const auto w = Create();
    const auto* port = Child<QLabel>(*w, "lbLINPort");
    EXPECT_EQ(port->text(), QStringLiteral("ttyORVEXA"));
    if (const std::string why = FontMetricsUncheckable(*w); !why.empty())
        GTEST_SKIP() << "not measured: " << why;
    EXPECT_LE(QFontMetrics(port->font()).horizontalAdvance(port->text()), port->width());
}

TEST_F(MainWindow, StartShowsTheSettingsAndTheClosedPortInBothFrames)
{
    Ini.WriteInteger(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("QORADDeviceID"), 42);
    Ini.WriteInteger(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Port"), 4321);
    const auto w = Create();
    // The port by its short name, in full in the tooltip.
    EXPECT_EQ(Text(*w, "lbLINPort"), QStringLiteral("ttyNone"));
    EXPECT_EQ(Child<QLabel>(*w, "lbLINPort")->toolTip(), NoPort());

    EXPECT_EQ(Text(*w, "lbQORADHost"), QString());
    EXPECT_EQ(Text(*w, "lbQORADPort"), QStringLiteral("4321"));
    EXPECT_EQ(Text(*w, "lbQORAD_ID"), QStringLiteral("42"));

    for (const char* name : {"frDevice1", "frDevice2"}) {
        SCOPED_TRACE(name);
        const auto* frame = Child<TfrOrvexaInfo>(*w, name);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->gbOrvexaInfo->title(), QStringLiteral("Прибор №%1").arg(name[8] - '0'));
        EXPECT_EQ(frame->lbState->text(), QStringLiteral("Прибор не подключён"));
        // The port by its short name, so the line keeps the reason in view; in full in the tooltip.
        EXPECT_EQ(frame->lbError->text(), QStringLiteral("Не удалось подключиться к ttyNone"));
        EXPECT_EQ(frame->lbError->toolTip(), QStringLiteral("Не удалось подключиться к %1").arg(NoPort()));
        EXPECT_EQ(frame->shpState->BrushColor(), clRed);
        EXPECT_EQ(frame->lbSerialNumber->text(), QStringLiteral("0"));
        EXPECT_EQ(frame->lbFlow->text(), QStringLiteral("-"));
        EXPECT_EQ(frame->lbVolume->text(), QStringLiteral("-"));
    }
    EXPECT_EQ(Colour(*w, "shpLINState"), clRed);
    EXPECT_EQ(Colour(*w, "shpQORADState"), clRed);
    // No meter read: the site volumes are no data.
    EXPECT_EQ(Text(*w, "lbDeltaVDay"), QStringLiteral("-"));
    EXPECT_TRUE(w->Devices().IsPolling());
}

// The serial number's row has no unit: its value may take the unit's column, so the largest
// serial number is shown whole.
TEST_F(MainWindow, TheLargestSerialNumberIsShownWhole)
{
    const auto w = Create();
    for (quint8 i : {0, 1}) {
        w->OnGetSerialNumber(i, 4294967295u);
        const QLabel* label = Child<TfrOrvexaInfo>(*w, i == 0 ? "frDevice1" : "frDevice2")->lbSerialNumber;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    }
}

// Every label keeps its place and size; the font gets smaller as far as the figure needs
// and back to full size for a short one.  Figures from 10^10 on are shown in exponent form.
TEST_F(MainWindow, EveryFigureIsShownWholeWithItsSign)
{
    const auto w = Create();
    TLocaleGuard ru(QStringLiteral("ru_RU"));
    const auto* fr1 = Child<TfrOrvexaInfo>(*w, "frDevice1");
    const auto* fr2 = Child<TfrOrvexaInfo>(*w, "frDevice2");
    const QList<const QLabel*> labels{fr1->lbFlow,
                                      fr1->lbVolume,
                                      fr2->lbFlow,
                                      fr2->lbVolume,
                                      Child<QLabel>(*w, "lbDeltaVDay"),
                                      Child<QLabel>(*w, "lbDeltaVWell"),
                                      Child<QLabel>(*w, "lbDeltaVWellGroup")};
    QList<QRect> places;
    QList<int> sizes;
    for (const QLabel* label : labels) {
        places << label->geometry();
        sizes << label->font().pointSize();
    }
    auto show = [&](double v) { w->OnGetOrvexaData(v, v, v, v, v, v, v); };

    for (double v : {1332098.65, -123456.78, 1234567.8, 9999999999.99, -9999999999.99, -0.01}) {
        SCOPED_TRACE(v);
        show(v);
        for (int i = 0; i < labels.size(); ++i) {
            const QLabel* label = labels[i];
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_EQ(label->text(), ValueText(v));
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
            EXPECT_EQ(label->geometry(), places[i]);
            EXPECT_GE(label->font().pointSize(), MinFigurePointSize);
        }
    }

    // Whole where it fits (the frames' figures have the room), else in exponent form with the
    // whole figure in the tooltip (the large volumes).
    show(-1e15);
    int exponents = 0;
    for (const QLabel* label : labels) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(label->text().startsWith(QLatin1Char('-'))) << label->text().toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        if (label->text() == ValueText(-1e15))
            continue;
        ++exponents;
        EXPECT_TRUE(label->text().endsWith(QStringLiteral("E+15"))) << label->text().toStdString();
        EXPECT_EQ(label->toolTip(), ValueText(-1e15));
    }
    EXPECT_GE(exponents, 3) << "the three volumes";

    show(1.5);
    for (int i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i]->text(), QStringLiteral("1,50"));
        EXPECT_EQ(labels[i]->font().pointSize(), sizes[i]) << labels[i]->objectName().toStdString();
        EXPECT_EQ(labels[i]->toolTip(), QString());
    }
}

TEST_F(MainWindow, FiguresFollowTheLocaleAndNaNShowsDash)
{
    const auto w = Create();
    TLocaleGuard ru(QStringLiteral("ru_RU"));
    w->OnGetOrvexaData(NaN, 0, -1.5, 1234.567, NaN, 0, -1.5);
    const auto* fr1 = Child<TfrOrvexaInfo>(*w, "frDevice1");
    const auto* fr2 = Child<TfrOrvexaInfo>(*w, "frDevice2");
    EXPECT_EQ(fr1->lbFlow->text(), QStringLiteral("-"));
    EXPECT_EQ(fr1->lbVolume->text(), QStringLiteral("0,00"));
    EXPECT_EQ(fr2->lbFlow->text(), QStringLiteral("-1,50"));
    EXPECT_EQ(fr2->lbVolume->text(), QStringLiteral("1\u00A0234,57"));
    EXPECT_EQ(Text(*w, "lbDeltaVDay"), QStringLiteral("-"));
    EXPECT_EQ(Text(*w, "lbDeltaVWell"), QStringLiteral("0,00"));
    EXPECT_EQ(Text(*w, "lbDeltaVWellGroup"), QStringLiteral("-1,50"));
}

TEST_F(MainWindow, NetStateColoursTheLampsAndStateGoesToItsFrame)
{
    const auto w = Create();
    w->OnGetNetState(true, false);
    EXPECT_EQ(Colour(*w, "shpLINState"), clGreen);
    EXPECT_EQ(Colour(*w, "shpQORADState"), clRed);
    w->OnGetNetState(false, true);
    EXPECT_EQ(Colour(*w, "shpLINState"), clRed);
    EXPECT_EQ(Colour(*w, "shpQORADState"), clGreen);

    w->OnGetOrvexaState(1, {oxetOk, QString()});
    w->OnGetSerialNumber(1, 4294967295u);
    const auto* fr2 = Child<TfrOrvexaInfo>(*w, "frDevice2");
    EXPECT_EQ(fr2->lbState->text(), QStringLiteral("Прибор подключён"));
    EXPECT_EQ(fr2->lbSerialNumber->text(), QStringLiteral("4294967295"));
    EXPECT_EQ(Child<TfrOrvexaInfo>(*w, "frDevice1")->lbState->text(), QStringLiteral("Прибор не подключён"));

    EXPECT_THROW(w->OnGetSerialNumber(2, 1), std::out_of_range);
    EXPECT_THROW(w->OnGetOrvexaState(2, {}), std::out_of_range);
}

// Each menu, the tray's included, gives every item a letter of its own.
TEST_F(MainWindow, EveryMenuHasUniqueLetters)
{
    const auto w = Create();
    std::vector<const QMenu*> menus{w->TrayMenu()};
    for (const QAction* a : w->menuBar()->actions())
        menus.push_back(a->menu());
    for (const QMenu* menu : menus) {
        QStringList letters;
        for (const QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            const qsizetype amp = a->text().indexOf(QLatin1Char('&'));
            ASSERT_GE(amp, 0) << a->objectName().toStdString();
            letters << a->text().mid(amp + 1, 1).toLower();
        }
        QStringList unique = letters;
        unique.removeDuplicates();
        EXPECT_EQ(unique.size(), letters.size())
            << menu->objectName().toStdString() << ": " << letters.join(QLatin1Char(' ')).toStdString();
    }
}

// Enter must not zero anything: No is the default, and the question names every figure the
// command zeroes (a reset of the well zeroes the day too) with what the window shows now.
TEST_F(MainWindow, EveryResetAsksUnderTheApplicationTitleWithNoAsDefaultAndNamesEveryFigureItZeroes)
{
    const auto w = Create();
    const QString day = QStringLiteral("Суммарный объём за сутки: 12.35 → 0.00 м3");
    const QString well = QStringLiteral("Суммарный объём за скважину: -3.50 → 0.00 м3");
    const QString group = QStringLiteral("Показания счётчика: нет данных → 0.00 м3");
    const struct {
        const char* Action;
        const char* Question;
        QStringList Figures;
    } cases[] = {
        {"actResetDeltaVDay", "Обнулить суммарный объём за сутки?", {day}},
        {"actResetDeltaVWell",
         "Обнулить суммарный объём за скважину? Объём за сутки обнулится вместе с ним.",
         {day, well}},
        {"actResetDeltaVWellGroup",
         "Обнулить показания счётчика? Объёмы за скважину и за сутки обнулятся вместе с ними.",
         {day, well, group}},
    };
    w->OnGetOrvexaData(NaN, NaN, NaN, NaN, 12.346, -3.5, NaN);
    for (const auto& c : cases) {
        Boxes.Requests.clear();
        Action(*w, c.Action)->trigger();
        ASSERT_EQ(Boxes.Requests.size(), 1u) << c.Action;
        EXPECT_EQ(Boxes.Requests[0].Text, QStringLiteral("%1\n\nБудут обнулены:\n%2")
                                              .arg(QString::fromUtf8(c.Question), c.Figures.join(QLatin1Char('\n'))));
        EXPECT_EQ(Boxes.Requests[0].Title, ProgramTitle());
        EXPECT_EQ(Boxes.Requests[0].Icon, QMessageBox::Question);
        EXPECT_EQ(Boxes.Requests[0].Buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(Boxes.Requests[0].DefaultButton, QMessageBox::No) << c.Action;
    }
}

#ifndef Q_OS_WIN
// The current user's autostart entries are files in the temporary configuration folder.
TEST_F(MainWindow, AutostartEntryPresentAtStartTicksTheCommandInBothMenus)
{
    WriteFileBytes(AutostartEntry(), "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"/old/path\"\n");
    const auto w = Create();
    EXPECT_TRUE(w->Autostart());
    QAction* act = Action(*w, "actAutoStart");
    EXPECT_TRUE(act->isChecked());
    EXPECT_TRUE(w->TrayMenu()->actions().contains(act));
    EXPECT_TRUE(w->menuBar()->actions()[0]->menu()->actions().contains(act));
}

TEST_F(MainWindow, AutostartCommandWritesAndRemovesOnlyItsOwnEntry)
{
    WriteFileBytes(Dir.filePath(QStringLiteral("config/autostart/Other.desktop")), "[Desktop Entry]\nName=Other\n");
    const auto w = Create();
    QAction* act = Action(*w, "actAutoStart");
    EXPECT_FALSE(act->isChecked());

    act->trigger();
    EXPECT_TRUE(act->isChecked());
    EXPECT_TRUE(w->Autostart());
    EXPECT_TRUE(ReadFileBytes(AutostartEntry()).contains(QFile::encodeName(QCoreApplication::applicationFilePath())));

    act->trigger();
    EXPECT_FALSE(act->isChecked());
    EXPECT_FALSE(QFile::exists(AutostartEntry()));
    EXPECT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("config/autostart/Other.desktop"))));
    EXPECT_TRUE(Boxes.Requests.empty());
}

TEST_F(MainWindow, TurningAutostartOnWhenTheEntryExistsWritesNothing)
{
    const auto w = Create();
    const QByteArray own = "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"/somewhere/else\"\n";
    WriteFileBytes(AutostartEntry(), own);
    Action(*w, "actAutoStart")->trigger();
    EXPECT_TRUE(Action(*w, "actAutoStart")->isChecked());
    EXPECT_EQ(ReadFileBytes(AutostartEntry()), own);
}

TEST_F(MainWindow, AFailedAutostartWriteShowsTheErrorAndKeepsTheNewTick)
{
    const auto w = Create();
    // The autostart folder cannot be made: a plain file holds its name.
    WriteFileBytes(Dir.filePath(QStringLiteral("config/autostart")), "not a folder");
    Action(*w, "actAutoStart")->trigger();
    ASSERT_EQ(Boxes.Requests.size(), 1u);
    EXPECT_EQ(Boxes.Requests[0].Title, ProgramTitle());
    EXPECT_EQ(Boxes.Requests[0].Icon, QMessageBox::Critical);
    EXPECT_FALSE(Boxes.Requests[0].Text.isEmpty());
    EXPECT_TRUE(Action(*w, "actAutoStart")->isChecked());
    EXPECT_TRUE(w->isEnabled());
}
#endif

#ifdef Q_OS_WIN
// The current user's Run key of the registry; a value the user already has is left alone.
TEST_F(MainWindow, AutostartCommandWritesAndRemovesTheRunValue)
{
    QSettings run(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    if (run.contains(QStringLiteral("Velmora")))
        GTEST_SKIP() << "this user's autostart value \"Velmora\" exists";
    const auto w = Create();
    QAction* act = Action(*w, "actAutoStart");
    EXPECT_FALSE(act->isChecked());

    act->trigger();
    run.sync();
    EXPECT_EQ(run.value(QStringLiteral("Velmora")).toString(),
              QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QLatin1Char('"'));
    EXPECT_TRUE(w->Autostart());

    act->trigger();
    run.sync();
    EXPECT_FALSE(run.contains(QStringLiteral("Velmora")));
    EXPECT_FALSE(w->Autostart());
    EXPECT_TRUE(Boxes.Requests.empty());
}
#endif

// Both menus tick the mode; the tray's entry asks first (No the default); meter 2's frame
// says it is not polled and shows no figures, whatever the device set reports for it.
TEST_F(MainWindow, SingleDeviceModeIsTickedInBothMenusAndMeter2ShowsItIsNotPolled)
{
    const auto w = Create();
    QAction* item = Action(*w, "miIsSingleDeviceMode");
    QAction* command = Action(*w, "actChangeDeviceCount");
    auto* fr2 = Child<TfrOrvexaInfo>(*w, "frDevice2");
    EXPECT_FALSE(item->isChecked());
    EXPECT_TRUE(command->isCheckable());
    EXPECT_FALSE(command->isChecked());

    item->trigger(); // from the main menu: no question
    EXPECT_TRUE(Boxes.Requests.empty());
    EXPECT_TRUE(w->Devices().IsSingleDeviceMode());
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(command->isChecked());
    EXPECT_TRUE(Ini.ReadBool(QStringLiteral("Common"), QStringLiteral("SingleDeviceMode"), false));
    EXPECT_FALSE(fr2->isHidden());
    EXPECT_EQ(fr2->lbState->text(), QStringLiteral("Прибор не опрашивается"));
    EXPECT_EQ(fr2->shpState->BrushColor(), clGray);
    w->OnGetOrvexaState(1, {oxetOk, QString()});
    w->OnGetOrvexaData(1, 2, 0, 0, 3, 4, 5);
    EXPECT_EQ(fr2->lbState->text(), QStringLiteral("Прибор не опрашивается"));
    EXPECT_EQ(fr2->lbFlow->text(), QStringLiteral("-"));
    EXPECT_EQ(fr2->lbVolume->text(), QStringLiteral("-"));
    EXPECT_EQ(Child<TfrOrvexaInfo>(*w, "frDevice1")->lbFlow->text(), QStringLiteral("1.00"));

    // From the tray: No keeps the mode and its ticks.
    Boxes.SetAnswer(QMessageBox::No);
    command->trigger();
    ASSERT_EQ(Boxes.Requests.size(), 1u);
    EXPECT_EQ(Boxes.Requests[0].Text,
              QStringLiteral("Выключить режим работы с одним устройством? Прибор №2 снова будет опрашиваться."));
    EXPECT_EQ(Boxes.Requests[0].DefaultButton, QMessageBox::No);
    EXPECT_TRUE(w->Devices().IsSingleDeviceMode());
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(command->isChecked());

    Boxes.SetAnswer(QMessageBox::Yes);
    command->trigger();
    EXPECT_FALSE(w->Devices().IsSingleDeviceMode());
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(command->isChecked());
    EXPECT_FALSE(Ini.ReadBool(QStringLiteral("Common"), QStringLiteral("SingleDeviceMode"), true));
    EXPECT_EQ(fr2->lbState->text(), QStringLiteral("Прибор не подключён"));
    EXPECT_EQ(fr2->shpState->BrushColor(), clRed);
    w->OnGetOrvexaState(1, {oxetOk, QString()});
    EXPECT_EQ(fr2->lbState->text(), QStringLiteral("Прибор подключён"));

    Boxes.Requests.clear();
    command->trigger();
    ASSERT_EQ(Boxes.Requests.size(), 1u);
    EXPECT_EQ(Boxes.Requests[0].Text,
              QStringLiteral("Включить режим работы с одним устройством? Прибор №2 не будет опрашиваться."));
    EXPECT_TRUE(w->Devices().IsSingleDeviceMode());
}

// A program started in single-meter mode shows meter 2 as not polled from the start.
TEST_F(MainWindow, StartedInSingleDeviceModeMeter2IsNotPolledFromTheStart)
{
    Ini.WriteBool(QStringLiteral("Common"), QStringLiteral("SingleDeviceMode"), true);
    const auto w = Create();
    ASSERT_TRUE(w->Devices().IsSingleDeviceMode());
    EXPECT_TRUE(Action(*w, "actChangeDeviceCount")->isChecked());
    EXPECT_EQ(Child<TfrOrvexaInfo>(*w, "frDevice2")->lbState->text(), QStringLiteral("Прибор не опрашивается"));
    EXPECT_EQ(Child<TfrOrvexaInfo>(*w, "frDevice1")->lbState->text(), QStringLiteral("Прибор не подключён"));
}

TEST_F(MainWindow, InversionTicksMirrorTheStoredSettingAndStoreTheNewOne)
{
    // The meters' sections as a first start writes them, meter 2 inverted.
    for (const char* section : {"Device 1", "Device 2"})
        Ini.WriteInteger(QString::fromLatin1(section), QStringLiteral("Addr"), 1);
    Ini.WriteBool(QStringLiteral("Device 2"), QStringLiteral("Inversion"), true);
    const auto w = Create();
    EXPECT_FALSE(Action(*w, "actDevice1Inversion")->isChecked());
    EXPECT_TRUE(Action(*w, "actDevice2Inversion")->isChecked());

    Action(*w, "actDevice1Inversion")->trigger();
    EXPECT_TRUE(Action(*w, "actDevice1Inversion")->isChecked());
    EXPECT_TRUE(w->Devices().GetInversionAsNeeded(0));
    EXPECT_TRUE(Ini.ReadBool(QStringLiteral("Device 1"), QStringLiteral("Inversion"), false));

    Action(*w, "actDevice2Inversion")->trigger();
    EXPECT_FALSE(w->Devices().GetInversionAsNeeded(1));
    EXPECT_FALSE(Ini.ReadBool(QStringLiteral("Device 2"), QStringLiteral("Inversion"), true));
    // The inversions are not in the tray menu.
    EXPECT_FALSE(w->TrayMenu()->actions().contains(Action(*w, "actDevice1Inversion")));
}

TEST_F(MainWindow, ConnectionSettingsRefreshTheLabelsOnlyAfterOk)
{
    const auto w = Create();
    WhenModal<TdlgNetSetup>([](TdlgNetSetup* d) {
        d->frTCPClientSetup->leHost->setText(QStringLiteral("changed.example"));
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    Action(*w, "actNetSetup")->trigger();
    EXPECT_EQ(Text(*w, "lbQORADHost"), QString());

    WhenModal<TdlgNetSetup>([&w](TdlgNetSetup* d) {
        EXPECT_EQ(d->parentWidget(), w.get());
        d->cbLINPort->addItem(QStringLiteral("COM5"));
        d->cbLINPort->setCurrentIndex(d->cbLINPort->count() - 1);
        d->frTCPClientSetup->leHost->setText(QStringLiteral("127.0.0.1"));
        d->frTCPClientSetup->nePort->setText(QStringLiteral("1"));
        d->frQORADSetup->neDeviceID->setText(QStringLiteral("7"));
        QTest::mouseClick(d->btnOk, Qt::LeftButton);
    });
    Action(*w, "actNetSetup")->trigger();
    EXPECT_EQ(Text(*w, "lbLINPort"), QStringLiteral("COM5"));
    EXPECT_EQ(Text(*w, "lbQORADHost"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Text(*w, "lbQORADPort"), QStringLiteral("1"));
    EXPECT_EQ(Text(*w, "lbQORAD_ID"), QStringLiteral("7"));
    EXPECT_TRUE(Boxes.Requests.empty()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindow, VolumeCorrectionLetsThePollsGoOnWhileItsDialogIsOpen)
{
    const auto w = Create();
    bool polling = false;
    bool polledWhileOpen = false;
    QString shown;
    WhenModal<TdlgUpdateVDeltas>([&](TdlgUpdateVDeltas* d) {
        polling = w->Devices().IsPolling();
        const int before = w->Devices().AccountedPolls();
        polledWhileOpen = WaitUntil([&] { return w->Devices().AccountedPolls() > before; }, 10000);
        shown = d->neDeltaVDay->text();
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    Action(*w, "actUpdateVDeltas")->trigger();
    EXPECT_TRUE(polling);
    EXPECT_TRUE(polledWhileOpen);
    EXPECT_EQ(shown, QStringLiteral("0"));
    EXPECT_TRUE(w->Devices().IsPolling());
}

TEST_F(MainWindow, MinimisingHidesInTheTrayWithABalloonAndTheTrayRestores)
{
    const auto w = Create();
    QSignalSpy balloons(w.get(), &TfmMain::BalloonShown);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
        ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }));
        ASSERT_EQ(balloons.count(), round);
        EXPECT_EQ(balloons.last().at(0).toString(), QStringLiteral("Velmora"));
        // It says the program goes on, and what holds now (here the port is closed).
        const QString balloon = balloons.last().at(1).toString();
        EXPECT_TRUE(balloon.startsWith(
            QStringLiteral("Окно свёрнуто в область уведомлений; учёт и передача данных продолжаются.\nСейчас:\n")))
            << balloon.toStdString();
        EXPECT_TRUE(balloon.contains(QStringLiteral("Порт шины данных закрыт"))) << balloon.toStdString();
        EXPECT_EQ(balloons.last().at(2).toInt(), 3000);
        EXPECT_TRUE(w->Devices().IsPolling());

        // The menu's command, and a single click on the icon as desktops on Linux give it.
        if (round == 1)
            Action(*w, "actMaximizeApp")->trigger();
        else
            emit w->TrayIcon()->activated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isMinimized());
    }
}

// The decision is taken at each minimise: no area now, no hiding, whatever there was before.
TEST_F(MainWindow, WithoutANotificationAreaMinimisingKeepsTheWindowOnTheTaskbar)
{
    const auto w = Create();
    QSignalSpy balloons(w.get(), &TfmMain::BalloonShown);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    TrayUp = false;
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    QTest::qWait(50); // the hiding would be queued and done by now
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isMinimized());
    EXPECT_EQ(balloons.count(), 0);
}

// The usual case at login: the program starts before the desktop's panel.
TEST_F(MainWindow, TheTrayIconAppearsWhenANotificationAreaComesUpLater)
{
    TrayUp = false;
    const auto w = Create();
    QSignalSpy balloons(w.get(), &TfmMain::BalloonShown);
    EXPECT_FALSE(w->TrayIcon()->isVisible());
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    TrayUp = true;
    ASSERT_TRUE(WaitUntil([&] { return w->TrayIcon()->isVisible(); }, 10000));
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }));
    EXPECT_EQ(balloons.count(), 1);

    emit w->TrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(w->isVisible());
    // The area goes away again (the panel is restarted): the icon goes with it.
    TrayUp = false;
    EXPECT_TRUE(WaitUntil([&] { return !w->TrayIcon()->isVisible(); }, 10000));
}

// Hidden in the tray when the area goes away: the window comes back on the taskbar, minimised.
TEST_F(MainWindow, AWindowHiddenInANotificationAreaThatGoesAwayComesBackMinimised)
{
    const auto w = Create();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }));

    TrayUp = false;
    ASSERT_TRUE(WaitUntil([&] { return w->isVisible(); }, 10000));
    EXPECT_TRUE(w->isMinimized());
    EXPECT_FALSE(w->TrayIcon()->isVisible());
    EXPECT_TRUE(w->Devices().IsPolling());
    QTest::qWait(50); // a queued hiding would have run by now
    EXPECT_TRUE(w->isVisible());
}

// A modal dialog hidden with its owner would leave nothing to click: the tray icon's
// menu is blocked by it.  The window stays on the taskbar instead, and polling goes on.
TEST_F(MainWindow, MinimisingWithAModalDialogOpenKeepsTheWindowAndTheDialogReachable)
{
    const auto w = Create();
    QSignalSpy balloons(w.get(), &TfmMain::BalloonShown);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    struct {
        bool WindowVisible = false;
        bool DialogVisible = false;
        bool Polling = false;
    } seen;
    WhenModal<TdlgNetSetup>([&](TdlgNetSetup* d) {
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
        QTest::qWait(50);
        seen = {w->isVisible(), d->isVisible(), w->Devices().IsPolling()};
        QTest::mouseClick(d->btnCancel, Qt::LeftButton);
    });
    Action(*w, "actNetSetup")->trigger();
    EXPECT_TRUE(seen.WindowVisible);
    EXPECT_TRUE(seen.DialogVisible);
    EXPECT_TRUE(seen.Polling);
    EXPECT_EQ(balloons.count(), 0);

    // With the dialog closed, minimising hides in the tray again.
    Action(*w, "actMaximizeApp")->trigger();
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    EXPECT_TRUE(WaitUntil([&] { return !w->isVisible(); }));
    EXPECT_EQ(balloons.count(), 1);
}

// The tray icon tells of faults: its warning form and a tooltip naming them while they hold, a
// balloon once a fault has held a minute and once when it ends, and both in the day journal.
// The states are reported here directly, between two polls of the device set.
TEST_F(MainWindow, TheTrayIconWarnsOfFaultsAndTheBalloonsTellOfOutages)
{
    TFakeClock clock(QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)));
    UseClock = &clock;
    const auto w = Create();
    QSignalSpy balloons(w.get(), &TfmMain::BalloonShown);
    const QString hint = QStringLiteral("Система учёта тех. воды на БУ Velmora");
    const qint64 normalIcon = w->windowIcon().cacheKey();

    // At start the port is closed, nothing is sent and the meters are silent: all named at once,
    // the port with the reason the meters' frames show.
    EXPECT_TRUE(w->TrayWarns());
    EXPECT_NE(w->TrayIcon()->icon().cacheKey(), normalIcon);
    EXPECT_EQ(w->TrayIcon()->toolTip(),
              hint
                  + QStringLiteral("\nПрибор №1 не отвечает\nПрибор №2 не отвечает"
                                   "\nПорт шины данных закрыт (Не удалось подключиться к %1)\nНет связи с QORAD")
                        .arg(NoPort()));
    const auto allWell = [&] {
        w->OnGetOrvexaState(0, {oxetOk, QString()});
        w->OnGetOrvexaState(1, {oxetOk, QString()});
        w->OnGetNetState(true, true);
    };
    allWell();
    EXPECT_FALSE(w->TrayWarns());
    EXPECT_EQ(w->TrayIcon()->icon().cacheKey(), normalIcon);
    EXPECT_EQ(w->TrayIcon()->toolTip(), hint);
    EXPECT_EQ(balloons.count(), 0) << "faults shorter than a minute are not told";

    // The receiver goes away for eleven minutes.
    w->OnGetOrvexaState(0, {oxetOk, QString()});
    w->OnGetOrvexaState(1, {oxetOk, QString()});
    w->OnGetNetState(true, false);
    EXPECT_TRUE(w->TrayWarns());
    EXPECT_EQ(w->TrayIcon()->toolTip(), hint + QStringLiteral("\nНет связи с QORAD"));
    clock.Advance(59000);
    w->OnGetNetState(true, false);
    EXPECT_EQ(balloons.count(), 0);
    clock.Advance(1000);
    w->OnGetNetState(true, false);
    ASSERT_EQ(balloons.count(), 1);
    EXPECT_EQ(balloons[0][1].toString(), QStringLiteral("Неисправность длится более минуты:\nНет связи с QORAD"));
    clock.Advance(600000);
    w->OnGetNetState(true, false);
    EXPECT_EQ(balloons.count(), 1) << "told once";
    allWell();
    ASSERT_EQ(balloons.count(), 2);
    EXPECT_EQ(balloons[1][1].toString(),
              QStringLiteral("Работа восстановлена:\nСвязь с QORAD восстановлена (перерыв 11 мин)"));
    EXPECT_FALSE(w->TrayWarns());

    // A silent meter 2 is no fault while it is not polled.
    Action(*w, "miIsSingleDeviceMode")->trigger();
    w->OnGetOrvexaState(1, {oxetCOM, QStringLiteral("x")});
    w->OnGetNetState(true, true);
    EXPECT_FALSE(w->TrayWarns());

    QStringList outages;
    for (const TDayJournal::TEntry& e : TDayJournal::Read(w->Devices().JournalFileName()))
        if (e.Kind.startsWith(QStringLiteral("FAULT")))
            outages << e.LocalTime().toString(QStringLiteral("hh:mm:ss ")) + e.Kind + QLatin1Char(' ')
                           + e.Field(QStringLiteral("what")) + QLatin1Char(' ') + e.Field(QStringLiteral("since"))
                           + QLatin1Char(' ') + e.Field(QStringLiteral("seconds"));
    EXPECT_EQ(outages, (QStringList{QStringLiteral("09:06:07 FAULT receiver 2026-12-14T09:05:07 "),
                                    QStringLiteral("09:16:07 FAULTEND receiver 2026-12-14T09:05:07 660")}));
}

// A clock far behind the days the accounts have reached is said on the window's top strip,
// in the tray's tip and once in a balloon, until the clock is right again.
TEST_F(MainWindow, AClockBehindTheAccountsIsShownOnTheWindowAndInTheTray)
{
    TFakeClock clock(QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)));
    UseClock = &clock;
    const auto w = Create();
    QSignalSpy balloons(w.get(), &TfmMain::BalloonShown);
    const auto warning = [&] {
        const auto* label = w->findChild<QLabel*>(QStringLiteral("lbClockWarning"));
        return label && !label->isHidden() ? label->text() : QString();
    };
    EXPECT_TRUE(warning().isEmpty());

    clock.SetNow(QDateTime(QDate(2026, 12, 12), QTime(9, 0)));
    w->Devices().OnPollTimer();
    ASSERT_TRUE(WaitUntil([&] { return !warning().isEmpty(); }, 10000));
    EXPECT_TRUE(warning().startsWith(QStringLiteral("Часы компьютера отстают"))) << warning().toStdString();
    EXPECT_TRUE(w->TrayIcon()->toolTip().contains(warning()));
    EXPECT_TRUE(w->TrayWarns());
    ASSERT_EQ(balloons.count(), 1);
    EXPECT_EQ(balloons[0][1].toString(), warning());

    clock.SetNow(QDateTime(QDate(2026, 12, 14), QTime(9, 6)));
    w->Devices().OnPollTimer();
    ASSERT_TRUE(WaitUntil([&] { return warning().isEmpty(); }, 10000));
    EXPECT_FALSE(w->TrayIcon()->toolTip().contains(QStringLiteral("Часы компьютера")));
    EXPECT_EQ(balloons.count(), 1);
}

TEST_F(MainWindow, ClickingTheLogoOpensTheAboutBox)
{
    const auto w = Create();
    w->show();
    bool opened = false;
    WhenModal<TfmAbout>([&](TfmAbout* box) {
        opened = box->parentWidget() == w.get();
        box->reject();
    });
    QTest::mouseClick(Child<QLabel>(*w, "imgLogo"), Qt::LeftButton);
    EXPECT_TRUE(opened);
}

namespace {

// Runs the event loop with Work queued in it; the loop's exit code, or -1 when it did not end
// within a second after Work (the program went on).
int ExitCodeAfter(const std::function<void()>& Work)
{
    QTimer::singleShot(0, Work);
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    failsafe.start(1000);
    return QApplication::exec();
}

} // namespace

// "Выход" and its button ask first, No the default; only Yes ends the program.
TEST_F(MainWindow, ExitAsksAndEndsOnlyOnYes)
{
    const auto w = Create();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const std::function<void()> ways[] = {
        [&w] { Action(*w, "actExit")->trigger(); },
        [&w] { QTest::mouseClick(Child<QPushButton>(*w, "btnClose"), Qt::LeftButton); },
    };
    for (const auto& way : ways) {
        Boxes.Requests.clear();
        Boxes.SetAnswer(QMessageBox::No);
        EXPECT_EQ(ExitCodeAfter(way), -1);
        ASSERT_EQ(Boxes.Requests.size(), 1u);
        EXPECT_EQ(Boxes.Requests[0].Text, QStringLiteral("Завершить работу? Учёт и передача данных прекратятся."));
        EXPECT_EQ(Boxes.Requests[0].Title, ProgramTitle());
        EXPECT_EQ(Boxes.Requests[0].Buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(Boxes.Requests[0].DefaultButton, QMessageBox::No);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->Devices().IsPolling());
    }
    Boxes.SetAnswer(QMessageBox::Yes);
    EXPECT_EQ(ExitCodeAfter(ways[1]), 0);
}

// The close box hides the window in the notification area, as minimising does; polling goes on.
TEST_F(MainWindow, TheCloseBoxHidesInTheTray)
{
    const auto w = Create();
    QSignalSpy balloons(w.get(), &TfmMain::BalloonShown);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_EQ(ExitCodeAfter([&w] { w->close(); }), -1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->Devices().IsPolling());
    EXPECT_EQ(balloons.count(), 1);
    EXPECT_TRUE(Boxes.Requests.empty());
    Action(*w, "actMaximizeApp")->trigger();
    EXPECT_TRUE(w->isVisible());
}

// With a modal dialog open the close box does nothing: hidden, the window would take the
// dialog with it.
TEST_F(MainWindow, TheCloseBoxWaitsForAModalDialog)
{
    const auto w = Create();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    bool visible = false;
    WhenModal<TdlgNetSetup>([&](TdlgNetSetup* d) {
        w->close();
        visible = w->isVisible() && d->isVisible();
        d->reject();
    });
    Action(*w, "actNetSetup")->trigger();
    EXPECT_TRUE(visible);
    EXPECT_TRUE(Boxes.Requests.empty());
}

// Without a notification area there is nowhere to hide: the close box asks as "Выход" does.
TEST_F(MainWindow, WithoutANotificationAreaTheCloseBoxAsks)
{
    TrayUp = false;
    const auto w = Create();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    Boxes.SetAnswer(QMessageBox::No);
    EXPECT_EQ(ExitCodeAfter([&w] { w->close(); }), -1);
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(Boxes.Requests.size(), 1u);
    EXPECT_EQ(Boxes.Requests[0].Text, QStringLiteral("Завершить работу? Учёт и передача данных прекратятся."));
    Boxes.SetAnswer(QMessageBox::Yes);
    EXPECT_EQ(ExitCodeAfter([&w] { w->close(); }), 0);
}

// A termination signal and the end of the user's session quit the application: no question,
// also while the window is hidden in the tray.
TEST_F(MainWindow, AQuitFromOutsideEndsWithoutAQuestion)
{
    const auto w = Create();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_EQ(ExitCodeAfter([] { QCoreApplication::quit(); }), 0);
    w->show();
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }));
    EXPECT_EQ(ExitCodeAfter([] { QCoreApplication::quit(); }), 0);
    EXPECT_TRUE(Boxes.Requests.empty());
}

TEST_F(MainWindow, OwnsTheDiagnosticsLogWithTheSwitchesOfItsCommandLine)
{
    EXPECT_EQ(DebugLog, nullptr);
    {
        const auto w = Create();
        ASSERT_NE(DebugLog, nullptr);
        EXPECT_EQ(DebugLog->DebugType(), fdtNone);
        EXPECT_FALSE(DebugLog->IsEmulate());
    }
    EXPECT_EQ(DebugLog, nullptr);
    {
        const auto w = Create({QStringLiteral("-debug")});
        ASSERT_NE(DebugLog, nullptr);
        EXPECT_EQ(DebugLog->DebugType(), fdtDebugString);
        EXPECT_FALSE(DebugLog->IsEmulate());
    }
    {
        const auto w = Create({QStringLiteral("/Emulate")});
        ASSERT_NE(DebugLog, nullptr);
        EXPECT_TRUE(DebugLog->IsEmulate());
        EXPECT_EQ(w->Devices().PollIntervalMs(), 200);
    }
    EXPECT_EQ(DebugLog, nullptr);
}

TEST_F(MainWindow, EmulationShowsTheFixedTestFigures)
{
    const auto w = Create({QStringLiteral("-EMULATE")});
    const auto* fr1 = Child<TfrOrvexaInfo>(*w, "frDevice1");
    const auto* fr2 = Child<TfrOrvexaInfo>(*w, "frDevice2");
    EXPECT_EQ(fr1->lbFlow->text(), QStringLiteral("1.00"));
    EXPECT_EQ(fr1->lbVolume->text(), QStringLiteral("6.00"));
    EXPECT_EQ(fr2->lbFlow->text(), QStringLiteral("2.00"));
    EXPECT_EQ(fr2->lbVolume->text(), QStringLiteral("7.00"));
    EXPECT_EQ(Text(*w, "lbDeltaVDay"), QStringLiteral("3.00"));
    EXPECT_EQ(Text(*w, "lbDeltaVWell"), QStringLiteral("4.00"));
    EXPECT_EQ(Text(*w, "lbDeltaVWellGroup"), QStringLiteral("5.00"));
}

TEST_F(MainWindow, ASettingsFileThatCannotBeWrittenFailsTheStartAndFreesTheLog)
{
    TfmMainEnvironment env;
    env.DeviceSet.IniSettingsFileName = Dir.filePath(QStringLiteral("missing/folder/TempVelmora.ini"));
    env.Arguments = QStringList{QStringLiteral("TempVelmora")};
    EXPECT_THROW(TfmMain(nullptr, std::move(env)), std::exception);
    EXPECT_EQ(DebugLog, nullptr);
}

// The whole chain: two simulated meters on a pseudo-terminal, a listening receiver.
// Both points at the meter of address 1 (a fresh commissioning that left meter 2 at 1): both
// frames and the tray say so, and the volumes are no data; set right, it is gone.
TEST_F(MainWindow, TheSameMeterOnBothPointsIsAWarningOnBothFramesAndInTheTray)
{
    if (!TSimProcess::Available())
        GTEST_SKIP() << "orvexa-sim is not built in this tree";
    TSimProcess sim;
    QStringList args = TSimProcess::Meter(1, 123456, 3.75, 1234.5);
    args += TSimProcess::Meter(2, 654321, 1.25, 310.75);
    ASSERT_TRUE(sim.Start(args)) << sim.ErrorText().toStdString();
    Ini.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), sim.LinkPath());
    Ini.WriteInteger(QStringLiteral("Device 1"), QStringLiteral("Addr"), 1);
    Ini.WriteInteger(QStringLiteral("Device 2"), QStringLiteral("Addr"), 1);

    const auto w = Create();
    const auto* fr1 = Child<TfrOrvexaInfo>(*w, "frDevice1");
    const auto* fr2 = Child<TfrOrvexaInfo>(*w, "frDevice2");
    const QString warning = TOrvexaDeviceSet::SameMeterText(123456);
    ASSERT_TRUE(
        WaitUntil([&] { return fr1->lbError->toolTip() == warning && fr2->lbError->toolTip() == warning; }, 10000))
        << fr2->lbError->toolTip().toStdString();
    EXPECT_TRUE(w->TrayWarns());
    EXPECT_TRUE(w->TrayToolTip().contains(FaultText(TFault::SameMeter))) << w->TrayToolTip().toStdString();
    EXPECT_EQ(Text(*w, "lbDeltaVDay"), QStringLiteral("-"));

    // Meter 2 not polled: nothing to compare, the warning goes.
    w->Devices().SetIsSingleDeviceMode(true);
    ASSERT_TRUE(WaitUntil([&] { return !w->TrayToolTip().contains(FaultText(TFault::SameMeter)); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return fr1->lbError->toolTip().isEmpty(); }, 10000));
}

// A first start whose port is not on this computer (COM1 on Linux) says so and offers the
// connection settings.
TEST_F(MainWindow, AFirstStartWhosePortIsMissingOffersTheConnectionSettings)
{
    QFile::remove(Ini.FileName());
    Boxes.SetAnswer(QMessageBox::No);
    auto w = Create();
    ASSERT_TRUE(WaitUntil([&] { return !Boxes.Requests.empty(); }, 10000));
    ASSERT_EQ(Boxes.Requests.size(), 1u);
    EXPECT_EQ(Boxes.Requests[0].Icon, QMessageBox::Question);
    EXPECT_EQ(Boxes.Requests[0].DefaultButton, QMessageBox::No);
    EXPECT_TRUE(Boxes.Requests[0].Text.contains(QStringLiteral("\"%1\"").arg(w->Devices().LINPort())))
        << Boxes.Requests[0].Text.toStdString();
    EXPECT_TRUE(Boxes.Requests[0].Text.contains(QStringLiteral("Открыть настройку сетевых подключений?")));
    // A second start, with the settings file now there, asks nothing.
    w.reset();
    Boxes.Requests.clear();
    w = Create();
    QTest::qWait(50);
    EXPECT_TRUE(Boxes.Requests.empty()) << Boxes.Texts().join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindow, ShowsLiveFiguresOfSimulatedMetersAndAnswersResets)
{
    if (!TSimProcess::Available())
        GTEST_SKIP() << "orvexa-sim is not built in this tree";
    TSimProcess sim;
    QStringList args = TSimProcess::Meter(1, 123456, 3.75, 1234.5, 12.5);
    args += TSimProcess::Meter(2, 654321, 1.25, 310.75);
    ASSERT_TRUE(sim.Start(args)) << sim.ErrorText().toStdString();
    QTcpServer receiver;
    ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost));
    Ini.WriteString(QStringLiteral("LIN"), QStringLiteral("Port"), sim.LinkPath());
    Ini.WriteString(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
    Ini.WriteInteger(QStringLiteral("QORADTCPClientTransmitter"), QStringLiteral("Port"), receiver.serverPort());
    Ini.WriteInteger(QStringLiteral("Device 1"), QStringLiteral("Addr"), 1);
    Ini.WriteInteger(QStringLiteral("Device 2"), QStringLiteral("Addr"), 2);

    const auto w = Create();
    const auto* fr1 = Child<TfrOrvexaInfo>(*w, "frDevice1");
    const auto* fr2 = Child<TfrOrvexaInfo>(*w, "frDevice2");
    ASSERT_TRUE(WaitUntil(
        [&] { return fr1->lbSerialNumber->text() == "123456" && fr2->lbSerialNumber->text() == "654321"; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return fr2->lbVolume->text() == "310.75"; }, 10000))
        << fr2->lbVolume->text().toStdString();
    EXPECT_EQ(fr1->lbFlow->text(), QStringLiteral("3.75"));
    EXPECT_EQ(fr1->lbVolume->text(), QStringLiteral("1,222.00")); // forward minus reverse counter
    EXPECT_EQ(fr2->lbFlow->text(), QStringLiteral("1.25"));
    EXPECT_EQ(fr1->lbState->text(), QStringLiteral("Прибор подключён"));
    EXPECT_EQ(fr1->shpState->BrushColor(), clGreen);
    EXPECT_EQ(fr2->shpState->BrushColor(), clGreen);
    EXPECT_EQ(Colour(*w, "shpLINState"), clGreen);
    EXPECT_TRUE(WaitUntil([&] { return Colour(*w, "shpQORADState") == clGreen; }, 10000));

    // Meter 1 counts 50 litres more (a credible step): the day's difference shows it.
    ASSERT_TRUE(sim.Command(QStringLiteral("set 1 3.75 1234.55"))) << sim.ErrorText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Text(*w, "lbDeltaVDay") == "0.05"; }, 10000))
        << Text(*w, "lbDeltaVDay").toStdString();

    const double zeroBefore = Ini.ReadFloat(QStringLiteral("Device 1"), QStringLiteral("VZeroDay"), -1);
    Boxes.SetAnswer(QMessageBox::No);
    Action(*w, "actResetDeltaVDay")->trigger();
    EXPECT_EQ(Ini.ReadFloat(QStringLiteral("Device 1"), QStringLiteral("VZeroDay"), -1), zeroBefore);

    Boxes.SetAnswer(QMessageBox::Yes);
    Action(*w, "actResetDeltaVDay")->trigger();
    // The meters are read for it on the bus thread.
    EXPECT_TRUE(WaitUntil(
        [&] { return Ini.ReadFloat(QStringLiteral("Device 1"), QStringLiteral("VZeroDay"), -1) != zeroBefore; },
        10000));
    EXPECT_NEAR(Ini.ReadFloat(QStringLiteral("Device 1"), QStringLiteral("VZeroDay"), -1), 1222.05, 1e-9);
    EXPECT_TRUE(WaitUntil([&] { return Text(*w, "lbDeltaVDay") == "0.00"; }, 10000))
        << Text(*w, "lbDeltaVDay").toStdString();
    EXPECT_EQ(Text(*w, "lbDeltaVWell"), QStringLiteral("0.05"));

    // A meter that falls silent shows as not connected, with its error, and no flow.
    ASSERT_TRUE(sim.Command(QStringLiteral("silent 2"))) << sim.ErrorText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return fr2->lbState->text() == QStringLiteral("Прибор не подключён"); }, 10000));
    EXPECT_EQ(fr2->shpState->BrushColor(), clRed);
    EXPECT_FALSE(fr2->lbError->text().isEmpty());
    EXPECT_EQ(fr2->lbFlow->text(), QStringLiteral("-"));
    EXPECT_EQ(fr1->shpState->BrushColor(), clGreen);
    EXPECT_EQ(Boxes.Requests.size(), 2u);
}
