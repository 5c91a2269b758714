#pragma once

#include "ui_fr_TCPClientSetup.h"

#include <QFrame>

// The TCP side of the connection dialog: the receiver's host and port.
class TfrTCPClientSetup : public QFrame, public Ui::fr_TCPClientSetup {
    Q_OBJECT

public:
    explicit TfrTCPClientSetup(QWidget* parent = nullptr);

    // CheckIntValue of nePort; 0 when that fails.
    int Port() const;
    // As typed: neither trimmed nor checked.
    QString Host() const;
};
