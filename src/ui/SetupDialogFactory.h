#pragma once

#include "accounting/SetupDialogs.h"

#include <QPointer>
#include <QWidget>

// The monitoring program's dialogs for the device set's commands, centred on Owner.
class TSetupDialogFactory : public ISetupDialogFactory {
public:
    explicit TSetupDialogFactory(QWidget* Owner = nullptr) : FOwner(Owner) {}

    std::unique_ptr<INetSetupDialog> CreateNetSetupDialog() override;
    std::unique_ptr<IVDeltasDialog> CreateVDeltasDialog() override;

private:
    QPointer<QWidget> FOwner;
};
