#pragma once

#include "platform/Exception.h"

#include <QString>

#include <exception>

// The operator's text of an exception, decoded in one place for every layer: the system's
// exceptions carry it (Message()); any other exception gives what(), which the C++ runtime
// and the operating system write in the system's own code page.  Header-only so that every
// layer built on this one can use it.

inline QString ExceptionText(const std::exception& E)
{
    if (const auto* own = dynamic_cast<const Exception*>(&E))
        return own->Message();
    return QString::fromLocal8Bit(E.what());
}

// The same for a caught exception; Unknown for one that is no std::exception and for none.
inline QString ExceptionText(const std::exception_ptr& E, const QString& Unknown)
{
    if (!E)
        return Unknown;
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        return ExceptionText(e);
    } catch (...) {
        return Unknown;
    }
}
