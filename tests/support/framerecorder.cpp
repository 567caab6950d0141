/*
 * Appends each message to frames, with a payload copy of its own, while the recorder lives.
 */
#include "framerecorder.h"

#include "cuiointerface.h"

FrameRecorder::FrameRecorder(cuIOInterface *transport)
{
    m_connection
            = QObject::connect(transport, &cuIOInterface::msgReceived, transport,
                               [this](quint8 address, quint8 command, quint8 length, quint8 *data) {
                                   frames.append(
                                           Message{address, command,
                                                   QByteArray(reinterpret_cast<const char *>(data),
                                                              length)});
                               });
}

FrameRecorder::~FrameRecorder()
{
    // The connection's context is the transport, which may outlive the recorder; the lambda would
    // then append to a destroyed list.
    QObject::disconnect(m_connection);
}
