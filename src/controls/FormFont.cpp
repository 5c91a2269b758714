/*
 * Changes only the family and size of the font the form already has, so its other attributes, such
 * as weight, stay; both branches end at 8 pt.
 */
#include "controls/FormFont.h"

#include <QFont>
#include <QFontDatabase>
#include <QWidget>

void ApplyFormFont(QWidget* form)
{
    static const QString designFace = QStringLiteral("Tahoma");
    QFont font = form->font();
    if (QFontDatabase::hasFamily(designFace)) {
        font.setFamilies({designFace});
    } else {
        font.setFamilies({QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSize(8);
    form->setFont(font);
}
