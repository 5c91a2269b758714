#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

// VELMORA_TEST_LOCALE (e.g. ru_RU, en_US) selects the default locale for the whole run.
int main(int argc, char** argv)
{
    // Test discovery runs the binary at build time without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray loc = qgetenv("VELMORA_TEST_LOCALE");
    if (!loc.isEmpty())
        QLocale::setDefault(QLocale(QString::fromLatin1(loc)));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
