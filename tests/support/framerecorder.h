#ifndef FRAMERECORDER_H
#define FRAMERECORDER_H

#include "message.h"

#include <QList>
#include <QObject>

class cuIOInterface;

// Copies every message a transport announces: the payload pointer of
// msgReceived is valid only during the emission.
class FrameRecorder
{
public:
    explicit FrameRecorder(cuIOInterface *transport);
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder &) = delete;
    FrameRecorder &operator=(const FrameRecorder &) = delete;

    QList<Message> frames;

private:
    QMetaObject::Connection m_connection;
};

#endif // FRAMERECORDER_H
