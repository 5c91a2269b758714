#pragma once

#include <QString>

// The operator's texts of a serial port that cannot be opened, for both programs.

// What the system says of a port's device file for this user.
struct TPortAccess {
    bool Denied = false;      // this user may not read and write the device
    QString Group;            // the device's group ("dialout"); empty when it is not known
    bool GroupMayUse = false; // the group may read and write the device
    bool InGroup = false;     // this process runs with that group already
    QString User;             // this user's login name
};

// The device behind PortName (links followed).  Denied only for lack of permission; a missing
// device is not denied.  On Windows nothing is denied here: a port refused there is taken by
// another program, which the system's reason says.
TPortAccess PortAccessOf(const QString& PortName);

// The reason a denied port cannot be opened, in Russian, with the fix when a group grants the
// access: the group, the command that adds the user to it and that a new login is needed.
// Empty when Access is not denied.
QString PortPermissionText(const TPortAccess& Access);

// The reason PortName cannot be opened for lack of permission; empty when that is not why.
QString PortPermissionText(const QString& PortName);

// The short reasons of a port that cannot be opened: another program holds it; it is not on
// this computer.
QString PortBusyText();
QString PortNotFoundText();

// "Не удалось открыть порт NAME: REASON"; for lack of permission the reason is
// PortPermissionText's instead of the system's.
QString PortOpenErrorText(const QString& PortName, const QString& SystemReason);
