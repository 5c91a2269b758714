/*
 * Sets up the form and reads port and host from its fields.
 */
#include "ui/fr_TCPClientSetup.h"

TfrTCPClientSetup::TfrTCPClientSetup(QWidget* parent) : QFrame(parent)
{
    setupUi(this);
}

int TfrTCPClientSetup::Port() const
{
    return nePort->IntValueOr(0);
}

QString TfrTCPClientSetup::Host() const
{
    return leHost->text();
}
