#pragma once

class QCoreApplication;
class QTranslator;

// Both programs speak Russian whatever the system's language: Qt's own texts (standard
// buttons, the edit fields' context menus) come from Qt's Russian catalogue, looked for in
// Qt's translations folder, then in "translations" beside the program.  Returns the
// installed translator (owned by App), or null when the catalogue is not there.
QTranslator* InstallQtTranslations(QCoreApplication& App);
