#pragma once

#include "bus/COMLIN.h"
#include "meter/Meter.h"
#include "meter/MeterMap.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The meter models the programs know, by name.  A model is its register map and the maker of
// its meters; a second model is one more entry (a map, or a meter class of its own).
struct TMeterModel {
    QString Name;
    const TMeterMap* Map = nullptr;
    // The model's meter at Addr over Bus (not owned; it must outlive the meter).
    std::function<std::unique_ptr<IMeter>(TCOMLINProtocol& Bus, quint8 Addr)> Make;
};

namespace MeterModels {

// The model of a point that names none.
inline const QString Orvexa = QStringLiteral("Orvexa");

// The known models' names, the default first.
QStringList Names();
// The model of that name (exact comparison), or nullptr.
const TMeterModel* Find(const QString& Name);
// The named meter over Bus.  Raises Exception, with the operator's text, for an unknown model.
std::unique_ptr<IMeter> Make(const TMeterName& Name, TCOMLINProtocol& Bus);

} // namespace MeterModels
