// OrvexaNetAddrSetter: the service tool that finds the meters on the LIN bus and writes a new
// bus address into one of them.

#include "fm_Main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The window's caption is the only title; message boxes carry the program's name.
    NetAddrSetter::TfmMain fmMain;
    fmMain.show();
    return app.exec();
}
