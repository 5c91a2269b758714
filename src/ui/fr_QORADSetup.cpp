/*
 * Fills the frame from its form and installs on both number fields an event filter that swallows
 * key presses with non-digit text before the field sees them. The device ID is read back as an
 * integer, with 0 as the fallback.
 */
#include "ui/fr_QORADSetup.h"

#include <QKeyEvent>

namespace {

// Discards key presses that would type anything but a digit.
class TNumbersOnlyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const auto mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
            if (mods == Qt::NoModifier) {
                for (QChar c : key->text()) {
                    // Backspace (8), Enter (13) and Delete (127) carry text too and must reach the
                    // edit.
                    if (c.unicode() >= 32 && c.unicode() != 127 && !(c >= u'0' && c <= u'9'))
                        return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void SetNumbersOnly(QLineEdit* Edit)
{
    Edit->installEventFilter(new TNumbersOnlyFilter(Edit));
}

TfrQORADSetup::TfrQORADSetup(QWidget* parent) : QFrame(parent)
{
    setupUi(this);
    SetNumbersOnly(neDeviceID);
    SetNumbersOnly(neMultiplier);
}

int TfrQORADSetup::DeviceID() const
{
    return neDeviceID->IntValueOr(0);
}
