/*
 * Makes a new dialog per call, owned by the caller; once the owner is destroyed, QPointer passes
 * null instead.
 */
#include "ui/SetupDialogFactory.h"

#include "ui/dlg_NetSetup.h"
#include "ui/dlg_UpdateVDeltas.h"

std::unique_ptr<INetSetupDialog> TSetupDialogFactory::CreateNetSetupDialog()
{
    return std::make_unique<TdlgNetSetup>(FOwner.data());
}

std::unique_ptr<IVDeltasDialog> TSetupDialogFactory::CreateVDeltasDialog()
{
    return std::make_unique<TdlgUpdateVDeltas>(FOwner.data());
}
