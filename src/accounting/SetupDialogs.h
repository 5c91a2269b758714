#pragma once

#include <QString>
#include <functional>
#include <memory>

// The operator dialogs that the device set's commands open.  The user-interface
// layer supplies them through ISetupDialogFactory, so this layer links no widgets
// and tests can script a dialog.

// Values of the connection settings dialog, in the order the dialog is prepared.
struct TNetSetupValues {
    QString LINPort;
    int Device1NetAddr = 1;
    int Device2NetAddr = 2;
    bool AutoReconnect = false;
    int QORADDeviceID = 0;
    double QORADMultiplier = 1;
    QString TCPHost;
    int TCPPort = 0;
};

class INetSetupDialog {
public:
    virtual ~INetSetupDialog() = default;
    virtual void Prepare(const TNetSetupValues& current) = 0;
    // Shows the dialog modally; true when the operator closed it with OK
    // (the dialog refuses OK while a field is invalid).
    virtual bool Execute() = 0;
    // The confirmed values; read only after Execute returned true.
    virtual TNetSetupValues Values() const = 0;
};

class IVDeltasDialog {
public:
    virtual ~IVDeltasDialog() = default;
    // The figures as they are when the dialog opens; NaN leaves a field empty.
    virtual void Prepare(double deltaVDay, double deltaVWell, double deltaVWellGroup) = 0;
    // An entered figure must lie within -Largest..Largest; the dialog refuses others with the
    // reason and keeps open.  Set before Execute.
    virtual void SetLimit(double Largest) = 0;
    // Runs when the operator confirms, after the fields' own checks: what it raises keeps the
    // dialog open and is shown to the operator.  Set before Execute.
    virtual void SetConfirmCheck(std::function<void()> Check) = 0;
    virtual bool Execute() = 0;
    // The entered values; read only after Execute returned true.
    virtual double DeltaVDay() const = 0;
    virtual double DeltaVWell() const = 0;
    virtual double DeltaVWellGroup() const = 0;
};

class ISetupDialogFactory {
public:
    virtual ~ISetupDialogFactory() = default;
    virtual std::unique_ptr<INetSetupDialog> CreateNetSetupDialog() = 0;
    virtual std::unique_ptr<IVDeltasDialog> CreateVDeltasDialog() = 0;
};
