#pragma once

#include <QString>
#include <functional>

// What an address change sends ahead of the new address: the service access text, or, when
// Text is empty, the operator's message saying why there is none.
struct TAccessText {
    QString Text;
    QString NotSetMessage = QString::fromUtf8("Не задан текст сервисного доступа");
};

// Asked at each address change.
using TAccessTextSource = std::function<TAccessText()>;
