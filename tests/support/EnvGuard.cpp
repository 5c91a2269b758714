/*
 * Saves and changes the variable in the constructors, restores it in the destructor. The
 * initializers read the old state before the body overwrites it, and FHad keeps a variable that
 * was empty distinct from one that was absent.
 */
#include "tests/support/EnvGuard.h"

#include <QtGlobal>

#include <ctime>

TEnvGuard::TEnvGuard(const char* Name, const QByteArray& Value)
    : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name))
{
    qputenv(Name, Value);
    Changed();
}

TEnvGuard::TEnvGuard(const char* Name, TUnset) : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name))
{
    qunsetenv(Name);
    Changed();
}

TEnvGuard::~TEnvGuard()
{
    if (FHad)
        qputenv(FName.constData(), FOld);
    else
        qunsetenv(FName.constData());
    Changed();
}

void TEnvGuard::Changed() const
{
    // The C library reads TZ once and keeps it until told again.
    if (FName != "TZ")
        return;
#ifdef Q_OS_WIN
    ::_tzset();
#else
    ::tzset();
#endif
}
