#ifndef ORDEREDREPLIES_H
#define ORDEREDREPLIES_H

#include <QByteArray>
#include <QList>
#include <QObject>

#include <optional>

class QTcpSocket;

// The answers of one HTTP connection, sent in the order of its requests.
// A client may send its next request before the answer to the last, and
// the service answers some requests at once (a read of its metrics) and
// others once the bus has had its say: each request takes its place when
// it arrives and its answer waits for those before it.
//
// Lives as a child of its socket, so that answers that come after the
// client has gone are dropped with it.
class OrderedReplies : public QObject
{
    Q_OBJECT

public:
    // The socket's, made on first use.
    static OrderedReplies *of(QTcpSocket *socket);

    // A place for the answer to the request just read.
    int reserve();
    // The whole answer, status line to body. close: end the connection
    // once it is sent.
    void fill(int place, const QByteArray &response, bool close);
    // Places taken and not sent yet: a request whose answer is still to
    // come holds up those after it.
    qsizetype outstanding() const { return m_answers.size(); }

    // One HTTP/1.1 answer; without the body for a HEAD request, with its
    // length all the same.
    static QByteArray response(int status, const QByteArray &contentType, const QByteArray &body,
                               bool head = false);

signals:
    // One or more answers went to the socket.
    void sent();

private:
    explicit OrderedReplies(QTcpSocket *socket);
    void send();

    struct Answer
    {
        std::optional<QByteArray> response;
        bool close = false;
    };

    QTcpSocket *const m_socket;
    // From the first place not yet sent.
    QList<Answer> m_answers;
    int m_firstPlace = 0;
};

#endif // ORDEREDREPLIES_H
