#include "ui/fm_About.h"
#include "ui_fm_About.h"

#include "accounting/OrvexaDeviceSet.h"
#include "controls/FormFont.h"
#include "platform/AboutUtils.h"
#include "ui/ValueDisplay.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QUrl>

// The logo lives in this static library's resources; register them before first use.
static void InitAboutResources()
{
    Q_INIT_RESOURCE(AboutBox);
}

TfmAbout::TfmAbout(QWidget* parent, const QString& DataFolder)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), ui(std::make_unique<Ui::fmAbout>())
{
    InitAboutResources();
    ui->setupUi(this);
    ApplyFormFont(this);
    setFixedSize(size());

    const QPixmap logo(QStringLiteral(":/about/AboutLogo.png"));
    ui->img1->setPixmap(logo.scaled(ui->img1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The whole address on one line, the font made smaller where it needs: wrapped, it broke
    // after "https://" and its second line was cut.
    ui->lbWebAddress->setWordWrap(false);
    ShowFittedText(ui->lbWebAddress, VendorUrl());
    ui->lbWebAddress->setToolTip(VendorUrl());
    // The whole logo strip is one click target: its pictures pass the mouse to the panel.
    ui->img1->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->lbWebAddress->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->pnlLogo->installEventFilter(this);

    ui->lbVersion->setText(GetVersionText());
    ShowDataFolder(DataFolder.isEmpty() ? QFileInfo(TOrvexaDeviceSet::DefaultIniSettingsFileName()).absolutePath()
                                        : DataFolder);
}

TfmAbout::~TfmAbout() = default;

bool TfmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->pnlLogo && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && ui->pnlLogo->rect().contains(mouse->position().toPoint())) {
            pnlLogoClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfmAbout::pnlLogoClick()
{
    QDesktopServices::openUrl(QUrl(VendorUrl()));
}

void TfmAbout::ShowDataFolder(const QString& Folder)
{
    const QString shown = QDir::toNativeSeparators(Folder);
    const QString fitted =
        QFontMetrics(ui->lbDataFolder->font()).elidedText(shown, Qt::ElideMiddle, ui->lbDataFolder->width());
    ui->lbDataFolder->setText(
        QStringLiteral("<a href=\"%1\">%2</a>")
            .arg(QUrl::fromLocalFile(Folder).toString(QUrl::FullyEncoded).toHtmlEscaped(), fitted.toHtmlEscaped()));
    ui->lbDataFolder->setToolTip(shown);
    connect(ui->lbDataFolder, &QLabel::linkActivated, this,
            [Folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(Folder)); });
}
