#pragma once

// Windows only: the serial port list as the system keeps it in the registry.
#include <QStringList>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The data strings of all text values under root\subKey, sorted as text without regard
// to case (so COM10 precedes COM2); empty when the key cannot be opened.
// EnumSerialPorts() reads HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM with it.
QStringList SerialPortsUnderKey(HKEY root, const wchar_t* subKey);
