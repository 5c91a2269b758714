/*
 * Supplies the tool's name and builds the help text around it. The environment variable names and
 * the data folder hint are filled in from the code that defines them.
 */
#include "tool/ToolProgram.h"

#include "controls/PortList.h"
#include "meter/ServiceAccess.h"
#include "platform/DataFolder.h"

QString ToolProgramName()
{
    return QStringLiteral("OrvexaNetAddrSetter");
}

QString ToolHelpText()
{
    // Arguments go in by number, not by place in the text: %4, the folder hint, stands above %3.
    // One call fills all four, so a percent sign and digit inside an inserted folder path is not
    // taken for a placeholder.
    return QStringLiteral("Использование: %1\n"
                          "\n"
                          "Установка сетевого адреса LIN: поиск расходомеров Орвекса ТН на шине\n"
                          "(адреса 1-255) и запись нового сетевого адреса в выбранный прибор.\n"
                          "\n"
                          "Ключи:\n"
                          "  --help        показать эту справку и выйти\n"
                          "  --version     показать версию и выйти\n"
                          "\n"
                          "Текст сервисного доступа берётся из переменной окружения %2\n"
                          "или из файла OrvexaService.ini (раздел [Service], ключ AccessText): рядом с программой,\n"
                          "если в её папку можно писать или файл уже там; иначе в папке данных пользователя\n"
                          "%4.\n"
                          "Папки с виртуальными портами называет переменная окружения %3.\n")
        .arg(ToolProgramName(), QString::fromLatin1(ServiceAccess::EnvironmentVariable),
             QString::fromLatin1(VirtualPortsVariable), UserDataFolderHint(ToolProgramName()));
}
