/*
 * Supplies the program's fixed texts. The help takes its command, file names and data folder hint
 * from ProgramName, so these follow a change of name together.
 */
#include "ui/Program.h"

#include "platform/DataFolder.h"

QString ProgramTitle()
{
    // Every message box of the program carries it: the program's name as its menu entry gives it.
    return QStringLiteral("Учёт технической воды Velmora");
}

QString ProgramName()
{
    // The single-instance server name spells this same word in its own prefix, so a change here
    // doesn't reach it.
    return QStringLiteral("TempVelmora");
}

QString ProgramHelpText()
{
    const QString name = ProgramName();
    // Every %1 becomes the name, giving "TempVelmora.ini" for the settings, and %2 the folder
    // hint. Passing both to one arg call replaces them in a single pass, so a percent sequence
    // inside the hint stays as it is; chained calls could take it for a placeholder.
    return QStringLiteral("Использование: %1 [-DEBUG] [-EMULATE [-CHANGEDATA]]\n"
                          "\n"
                          "Учёт технической воды на буровой: опрос расходомеров Орвекса ТН по шине LIN, объёмы\n"
                          "за сутки, скважину и куст, отправка расходов и объёмов в QORAD.\n"
                          "\n"
                          "Ключи (регистр букв не важен, вместо \"-\" можно \"/\"):\n"
                          "  -DEBUG        диагностические строки в отладочный вывод системы\n"
                          "                (в Linux: в стандартный поток ошибок)\n"
                          "  -EMULATE      работа без приборов: тестовые каналы каждые 200 мс\n"
                          "  -CHANGEDATA   вместе с -EMULATE: случайные значения тестовых каналов\n"
                          "  --help        показать эту справку и выйти\n"
                          "  --version     показать версию и выйти\n"
                          "\n"
                          "Настройки, объёмы и журнал (%1.ini, %1.dat, %1.journal)\n"
                          "хранятся рядом с программой, если в её папку можно писать или в ней уже есть\n"
                          "%1.ini; иначе в папке данных пользователя %2.\n")
        .arg(name, UserDataFolderHint(name));
}
