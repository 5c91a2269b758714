#pragma once

#include <QString>
#include <functional>

// <windows.h> maps this name to OutputDebugStringW; the function below is ours.
#ifdef OutputDebugString
#undef OutputDebugString
#endif

// The operating system's debug output: OutputDebugStringW on Windows,
// one line on standard error elsewhere.  The text comes already stamped;
// safe to call from any thread.
void OutputDebugString(const QString& text);

// The shape of every debug callback: one line of text.  Layers that report to the
// diagnostics log without depending on it take a callback of this shape.
using TAddDebugStrCallback = std::function<void(const QString& DebugStr)>;
