#ifndef DRIVERFIXTURE_H
#define DRIVERFIXTURE_H

#include "bytesof.h"
#include "cutcpsocketiointerface.h"
#include "fakecontrolunit.h"

#include <QByteArray>

// A driver bound at address 3 to a TCP transport that talks to a fake
// control unit on loopback. Members go in reverse order: the driver first,
// the unit last.
template<typename Driver>
class DriverFixture
{
public:
    static constexpr quint8 Address = 3;

    bool open(int answerTimeoutMs)
    {
        if (!unit.listen())
            return false;
        transport.setHostAddress(unit.address());
        transport.setPort(unit.port());
        driver.setIOInterface(&transport);
        driver.setAddress(Address);
        driver.setAnswerTimeout(answerTimeoutMs);
        return true;
    }

    FakeControlUnit unit;
    cuTcpSocketIOInterface transport;
    Driver driver;
};

#endif // DRIVERFIXTURE_H
