#pragma once

#include <QString>

// The operating system's debug output: OutputDebugStringW on Windows,
// one line on standard error elsewhere.
void OutputDebugString(const QString& text);
