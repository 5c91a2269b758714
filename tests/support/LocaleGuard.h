#pragma once

#include <QLocale>

// Sets the default locale for the lifetime of the guard.
class TLocaleGuard {
public:
    explicit TLocaleGuard(const QString& name) : FOld(QLocale()) { QLocale::setDefault(QLocale(name)); }
    ~TLocaleGuard() { QLocale::setDefault(FOld); }
    TLocaleGuard(const TLocaleGuard&) = delete;
    TLocaleGuard& operator=(const TLocaleGuard&) = delete;

private:
    QLocale FOld;
};
