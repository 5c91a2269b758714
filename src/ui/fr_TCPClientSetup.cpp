#include "fr_TCPClientSetup.h"

TfrTCPClientSetup::TfrTCPClientSetup(QWidget* parent)
    : QFrame(parent)
{
    setupUi(this);
}

int TfrTCPClientSetup::Port() const
{
    try {
        return nePort->CheckIntValue();
    } catch (const std::exception&) {
        return 0;
    }
}

QString TfrTCPClientSetup::Host() const
{
    return leHost->text();
}
