#pragma once

#include <QByteArray>

// Sets or removes one environment variable for the guard's lifetime, then puts back the
// value it had, or its absence.  A change of TZ also reaches the C library's local time zone
// (tzset), both ways.
class TEnvGuard {
public:
    // The tag of the constructor that removes a variable.
    struct TUnset {};
    static constexpr TUnset Unset{};

    // Sets Name to Value (an empty value too).
    TEnvGuard(const char* Name, const QByteArray& Value);
    // Removes Name: TEnvGuard noText(Name, TEnvGuard::Unset).
    TEnvGuard(const char* Name, TUnset);
    ~TEnvGuard();
    TEnvGuard(const TEnvGuard&) = delete;
    TEnvGuard& operator=(const TEnvGuard&) = delete;

private:
    void Changed() const;

    QByteArray FName;
    bool FHad;
    QByteArray FOld;
};
