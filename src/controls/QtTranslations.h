#pragma once

class QCoreApplication;
class QTranslator;

// The folder of the programs' built-in copy of Qt's Russian catalogue ("qtbase_ru").
inline constexpr const char* BuiltInQtTranslations = ":/qt-translations";

// Both programs speak Russian whatever the system's language: Qt's own texts (standard
// buttons, the edit fields' context menus) come from Qt's Russian catalogue, looked for in
// Qt's translations folder, then in "translations" beside the program, then in the built-in
// copy.  Returns the installed translator (owned by App), or null when none loads.
QTranslator* InstallQtTranslations(QCoreApplication& App);
