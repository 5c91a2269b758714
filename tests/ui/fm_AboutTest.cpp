/*
 * Builds the about box in each test, finds its child widgets by object name and checks their
 * texts, fonts, geometry and reactions to clicks and keys. Tests that open addresses register a
 * TUrlCatcher before they click, so the request passes through QDesktopServices into a list the
 * test reads instead of starting a browser or file manager. Input is sent after the window is
 * shown and exposed, because the native window handle exists only from then on. The data folder
 * either comes from the constructor or is derived from the default settings file, and both paths
 * are tested.
 */
#include "ui/fm_About.h"

#include "accounting/OrvexaDeviceSet.h"
#include "platform/AboutUtils.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Receives the web addresses the box asks the desktop to open.
class TUrlCatcher : public QObject {
    Q_OBJECT

public:
    // The handler is registered with QDesktopServices for the whole process and for one scheme,
    // and finds its slot by the name "Open". Renaming that slot, or dropping Q_OBJECT, would break
    // the call at run time and not at compile time.
    explicit TUrlCatcher(const QString& scheme) : FScheme(scheme)
    {
        QDesktopServices::setUrlHandler(FScheme, this, "Open");
    }
    // QDesktopServices keeps a pointer to the handler object, so the registration has to end
    // before the object does.
    ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler(FScheme); }

    QList<QUrl> Opened;

public slots:
    void Open(const QUrl& url) { Opened.append(url); }

private:
    QString FScheme;
};

// A missing child is reported under its object name. EXPECT_NE is used because gtest's ASSERT
// macros return without a value and so cannot stand in a function that returns a pointer.
template <typename T>
T* Child(QWidget& parent, const char* name)
{
    T* w = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

} // namespace

TEST(fmAbout, ShowsDescriptionVersionAndMakersAddress)
{
    TfmAbout box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("О программе"));
    EXPECT_EQ(Child<QLabel>(box, "lbProgramDescr")->text(),
              QStringLiteral("Получение данных от приборов Орвекса ТН\nи их отправка в QORAD ИМС"));
    auto* version = Child<QLabel>(box, "lbVersion");
    EXPECT_EQ(version->text(), GetVersionText());
    // Guards against a fixed text left in the label: the version has to come from
    // GetVersionText().
    EXPECT_NE(version->text(), QStringLiteral("Версия 1.0"));
    EXPECT_TRUE(version->font().bold());
    EXPECT_TRUE(Child<QLabel>(box, "lbProgramDescr")->font().bold());
    EXPECT_EQ(Child<QLabel>(box, "lbWebAddress")->text(), QStringLiteral(VELMORA_VENDOR_URL));
    // One line, the whole address within the label.
    EXPECT_FALSE(Child<QLabel>(box, "lbWebAddress")->wordWrap());
    // With word wrap off, text wider than the label would be cut, so the width is measured in the
    // label's own font.
    EXPECT_LE(
        QFontMetrics(Child<QLabel>(box, "lbWebAddress")->font()).horizontalAdvance(QStringLiteral(VELMORA_VENDOR_URL)),
        Child<QLabel>(box, "lbWebAddress")->width());
    auto* close = Child<QPushButton>(box, "btnCancel");
    EXPECT_EQ(close->text(), QStringLiteral("Закрыть"));
    EXPECT_TRUE(close->isDefault());
    EXPECT_FALSE(Child<QLabel>(box, "img1")->pixmap().isNull());
}

TEST(fmAbout, IsAFixedDialogInTheDesignFont)
{
    TfmAbout box;
    EXPECT_EQ(box.size(), QSize(489, 269));
    // Equal minimum and maximum sizes are what makes the dialog impossible to resize.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_EQ(Child<QWidget>(box, "pnlLogo")->geometry(), QRect(0, 0, 169, 269));
    EXPECT_EQ(Child<QLabel>(box, "img1")->size(), QSize(200, 199));
    EXPECT_EQ(Child<QLabel>(box, "lbProgramDescr")->size(), QSize(282, 38));
    EXPECT_EQ(Child<QLabel>(box, "lbWebAddress")->height(), 44);
    EXPECT_EQ(box.font().pointSize(), 8);
    const bool tahoma = QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
    // Works both ways: with Tahoma installed the box must use it, and without it the box must
    // report another family. The test therefore passes on systems that lack the font.
    EXPECT_EQ(box.font().family() == QStringLiteral("Tahoma"), tahoma) << box.font().family().toStdString();
}

TEST(fmAbout, ClickOnTheLogoStripOpensTheMakersSite)
{
    const QUrl vendor(VendorUrl());
    ASSERT_TRUE(vendor.isValid());
    // The scheme is taken from the vendor address itself, so the catcher still receives the clicks
    // if that address changes its scheme.
    TUrlCatcher catcher(vendor.scheme());
    TfmAbout box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    auto* logo = Child<QLabel>(box, "img1");
    auto* address = Child<QLabel>(box, "lbWebAddress");
    auto* panel = Child<QWidget>(box, "pnlLogo");
    EXPECT_EQ(panel->cursor().shape(), Qt::PointingHandCursor);

    // Clicks are routed through the window as the user's would be.
    QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, logo->mapTo(&box, logo->rect().center()));
    QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, address->mapTo(&box, address->rect().center()));
    // Stops the test here if a click was lost, since the next lines index the list.
    ASSERT_EQ(catcher.Opened.size(), 2);
    EXPECT_EQ(catcher.Opened[0], vendor);
    EXPECT_EQ(catcher.Opened[1], vendor);

    auto* descr = Child<QLabel>(box, "lbProgramDescr");
    // Neither a left click on the description nor a right click on the logo may open anything, so
    // the count stays at the 2 left clicks above.
    QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, descr->mapTo(&box, descr->rect().center()));
    QTest::mouseClick(box.windowHandle(), Qt::RightButton, {}, logo->mapTo(&box, logo->rect().center()));
    EXPECT_EQ(catcher.Opened.size(), 2);
}

TEST(fmAbout, CloseButtonAndEscapeCloseTheBox)
{
    TfmAbout box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(Child<QPushButton>(box, "btnCancel"), Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Rejected);

    // The same box is shown again after closing, so Escape is tested on a reused dialog.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_FALSE(box.isVisible());
}

TEST(fmAbout, EnterClosesTheBoxThroughItsDefaultButton)
{
    TfmAbout box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_FALSE(box.isVisible());
}

TEST(fmAbout, ShowsTheFolderOfTheProgramsFilesAndOpensIt)
{
    // Declared before the box, so the folder exists as long as the box does and is removed
    // afterwards.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Longer than the line: shortened in the middle, in full in the tooltip.
    const QString folder =
        dir.filePath(QStringLiteral("a folder with a rather long name/") + QString(60, QLatin1Char('x')));
    ASSERT_TRUE(QDir().mkpath(folder));
    TUrlCatcher catcher(QStringLiteral("file"));
    TfmAbout box(nullptr, folder);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    EXPECT_EQ(Child<QLabel>(box, "lbDataFolderHeader")->text(), QStringLiteral("Папка файлов программы:"));
    auto* link = Child<QLabel>(box, "lbDataFolder");
    EXPECT_EQ(link->toolTip(), QDir::toNativeSeparators(folder));
    EXPECT_TRUE(link->text().contains(QChar(0x2026))) << link->text().toStdString();
    // The label holds rich text, so the markup is stripped first and just the visible, shortened
    // text is measured.
    EXPECT_LE(QFontMetrics(link->font()).horizontalAdvance(QTextDocumentFragment::fromHtml(link->text()).toPlainText()),
              link->width());
    EXPECT_LE(link->geometry().right(), box.width());

    // A click on the text opens the folder itself, not the maker's site.
    QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, link->mapTo(&box, QPoint(4, link->height() / 2)));
    ASSERT_EQ(catcher.Opened.size(), 1);
    EXPECT_EQ(catcher.Opened[0], QUrl::fromLocalFile(folder));
}

TEST(fmAbout, ShowsTheFolderOfTheDefaultSettingsFileWhenGivenNone)
{
    TfmAbout box;
    const QString folder = QFileInfo(TOrvexaDeviceSet::DefaultIniSettingsFileName()).absolutePath();
    EXPECT_EQ(Child<QLabel>(box, "lbDataFolder")->toolTip(), QDir::toNativeSeparators(folder));
}

#include "fm_AboutTest.moc"
