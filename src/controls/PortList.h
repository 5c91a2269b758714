#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

// Virtual ports (links to pseudo-terminals, such as a meter simulator's) are looked for in
// the folders this environment variable names, several separated by the system's path list
// separator (":" on Linux, ";" on Windows).  Both programs read it here.
inline constexpr const char* VirtualPortsVariable = "ORVEXA_VIRTUAL_PORTS";

// The folders of a VirtualPortsVariable value: blanks around each folder trimmed, empty
// entries dropped, order kept.
QStringList SplitPortFolders(const QString& Value);

// The folders the variable names in this process's environment.
QStringList VirtualPortFolders();

// Serial ports as a person picks them: a device path is shown by its file name ("ttyUSB0"
// for "/dev/ttyUSB0"), a Windows name ("COM3") as it is.  The full name stays with the item
// and is what the programs open.

QString PortShortName(const QString& Port);

// Fills Box with Ports in their order.  Each item shows its short name, or the full name
// where two short names would be alike; the full name is the item's data and tooltip, and
// the box's tooltip follows the selected item.
void FillPortList(QComboBox* Box, const QStringList& Ports);

// The full name of the selected port; empty when nothing is selected.
QString SelectedPort(const QComboBox* Box);

// The index of the item whose full name is Port (case-insensitive where port names are,
// on Windows); -1 when it is not listed.
int FindPort(const QComboBox* Box, const QString& Port);

// The text of a port that is set but not present now: "ttyUSB0 (не подключён)".
QString AbsentPortText(const QString& Port);

// Selects Port in Box; a port that is not listed (its adapter unplugged) is added at the end
// as AbsentPortText, so that it stays chosen and the other settings can be saved without it.
// An empty Port selects nothing.
void SelectPortOrAbsent(QComboBox* Box, const QString& Port);
