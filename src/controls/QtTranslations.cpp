/*
 * Loads and installs the first Russian Qt catalogue that can be found, trying each folder for one
 * name before going on to the next name.
 */
#include "controls/QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QTranslator* InstallQtTranslations(QCoreApplication& App)
{
    // Registers the embedded resources explicitly, since those linked from a static library are
    // not registered by themselves; the last folder below depends on it.
    Q_INIT_RESOURCE(QtTranslations);
    const QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                              QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                              QString::fromLatin1(BuiltInQtTranslations)};
    auto* translator = new QTranslator(&App);
    // "qt_ru" gathers the catalogues of every Qt module; "qtbase_ru" alone holds the widgets'.
    for (const QString& name : {QStringLiteral("qt_ru"), QStringLiteral("qtbase_ru")})
        for (const QString& folder : folders)
            if (translator->load(name, folder) && QCoreApplication::installTranslator(translator))
                return translator;
    delete translator;
    return nullptr;
}
