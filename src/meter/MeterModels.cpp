/*
 * Keeps one table that ties a model's name to its register map and its maker. Listing, lookup and
 * meter creation all go through it, so a new entry reaches all three.
 */
#include "meter/MeterModels.h"

#include "meter/BusMeter.h"
#include "platform/Exception.h"

#include <vector>

namespace MeterModels {

namespace {

const std::vector<TMeterModel>& Models()
{
    // Built once, on the first call, and const afterwards, so the pointers Find hands out stay
    // valid until static destruction.
    static const std::vector<TMeterModel> models{
        {Orvexa, &OrvexaMap,
         [](TCOMLINProtocol& Bus, quint8 Addr) { return std::make_unique<TBusMeter>(Bus, OrvexaMap, Addr); }},
    };
    return models;
}

} // namespace

QStringList Names()
{
    QStringList names;
    for (const TMeterModel& m : Models())
        names << m.Name;
    return names;
}

const TMeterModel* Find(const QString& Name)
{
    for (const TMeterModel& m : Models())
        if (m.Name == Name)
            return &m;
    return nullptr;
}

std::unique_ptr<IMeter> Make(const TMeterName& Name, TCOMLINProtocol& Bus)
{
    const TMeterModel* model = Find(Name.Model);
    if (!model)
        throw Exception(QString::fromUtf8("Неизвестная модель счётчика: %1").arg(Name.Model));
    return model->Make(Bus, Name.Address);
}

} // namespace MeterModels
