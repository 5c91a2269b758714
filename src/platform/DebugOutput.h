#pragma once

#include <QString>

// <windows.h> maps this name to OutputDebugStringW; the function below is ours.
#ifdef OutputDebugString
#undef OutputDebugString
#endif

// The operating system's debug output: OutputDebugStringW on Windows,
// one line on standard error elsewhere.  The text comes already stamped;
// safe to call from any thread.
void OutputDebugString(const QString& text);
