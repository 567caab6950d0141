#ifndef SERVEDCRATE_H
#define SERVEDCRATE_H

#include "controlunitserver.h"
#include "cratefile.h"
#include "cutcpsocketiointerface.h"
#include "simulatedcrate.h"

#include <QString>

// The example crate simulated in the test's own process, served on a free
// loopback port, and a transport to it. Made afresh for each test; the
// transport goes before the server, the server before the crate.
class ServedCrate
{
public:
    // False, with why, when the crate file cannot be read or no port taken.
    bool start(const QString &crateFile, QString *error)
    {
        CrateFile file;
        if (!file.load(crateFile, &m_crate, {})) {
            *error = file.errorString();
            return false;
        }
        if (!m_server.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no loopback port to serve on");
            return false;
        }
        m_transport.setHostAddress(QHostAddress::LocalHost);
        m_transport.setPort(m_server.serverPort());
        return true;
    }

    SimulatedCrate *crate() { return &m_crate; }
    ControlUnitServer *server() { return &m_server; }
    cuTcpSocketIOInterface *transport() { return &m_transport; }

private:
    SimulatedCrate m_crate;
    ControlUnitServer m_server{&m_crate};
    cuTcpSocketIOInterface m_transport;
};

#endif // SERVEDCRATE_H
