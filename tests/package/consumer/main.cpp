// Identifies the module at a bus address of a control unit:
//     identify-module HOST PORT BUS
// and prints its device type, modification, identifier and the library's
// kind of it.
#include <commondriver.h>
#include <cutcpsocketiointerface.h>
#include <modulekind.h>
#include <movingaverage.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4)
        return 2;

    cuTcpSocketIOInterface transport;
    transport.setHostAddress(QHostAddress(arguments.at(1)));
    transport.setPort(quint16(arguments.at(2).toUInt()));
    CommonDriver module;
    module.setIOInterface(&transport);
    module.setAddress(quint8(arguments.at(3).toUInt()));
    if (!module.getDeviceInfo())
        return 1;

    // Links the services library as well, as a program of the lab would.
    MovingAverage average(1);
    QTextStream(stdout) << module.deviceType()->value() << ' ' << module.modification()->value()
                        << ' ' << module.udid()->value().toString() << ' '
                        << ModuleKind::fromIdentity(module.deviceType()->value(),
                                                    module.modification()->value())
                        << '\n';
    return 0;
}
