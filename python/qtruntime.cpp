#include "qtruntime.h"

#include <QCoreApplication>

void QtRuntime::ensure()
{
    if (QCoreApplication::instance())
        return;
    // The application keeps references to its arguments. It is never
    // deleted: Python unloads extension modules at no defined time, and the
    // application must outlive every object of the library made from
    // Python.
    static int argc = 1;
    static char name[] = "thermivex";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}
