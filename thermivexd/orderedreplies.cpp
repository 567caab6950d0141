/*
 * Queues the answers of one connection and writes them in the order their places were taken.
 * reserve() appends an empty entry, fill() puts an answer into it and calls send(), and send()
 * writes from the front until it meets an entry still empty.
 */
#include "orderedreplies.h"

#include <QTcpSocket>

OrderedReplies::OrderedReplies(QTcpSocket *socket)
    : QObject(socket)
    , m_socket(socket)
{}

OrderedReplies *OrderedReplies::of(QTcpSocket *socket)
{
    auto *replies = socket->findChild<OrderedReplies *>(QString(), Qt::FindDirectChildrenOnly);
    return replies ? replies : new OrderedReplies(socket);
}

int OrderedReplies::reserve()
{
    // The empty optional marks an answer still to come. With m_firstPlace at 3 and two entries
    // waiting, the append makes three and the new place is 3 + 3 - 1 = 5.
    m_answers.append(Answer());
    return m_firstPlace + int(m_answers.size()) - 1;
}

void OrderedReplies::fill(int place, const QByteArray &response, bool close)
{
    const int index = place - m_firstPlace;
    // A place already sent lies below m_firstPlace and gives a negative index: a late second
    // answer to it is dropped.
    if (index < 0 || index >= m_answers.size())
        return;
    m_answers[index].response = response;
    m_answers[index].close = close;
    send();
}

void OrderedReplies::send()
{
    bool any = false;
    while (!m_answers.isEmpty() && m_answers.constFirst().response) {
        const Answer answer = m_answers.takeFirst();
        // Moves along with takeFirst(), or the places handed out earlier would point at the wrong
        // entries.
        ++m_firstPlace;
        any = true;
        // After a close, the answers behind it are taken off the queue unwritten.
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            continue;
        m_socket->write(*answer.response);
        if (answer.close)
            m_socket->disconnectFromHost();
    }
    if (any)
        emit sent();
}

QByteArray OrderedReplies::response(int status, const QByteArray &contentType,
                                    const QByteArray &body, bool head)
{
    const char *reason = "";
    switch (status) {
    case 200:
        reason = "OK";
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 408:
        reason = "Request Timeout";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    case 504:
        reason = "Gateway Timeout";
        break;
    default:
        break;
    }
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    text += "Content-Type: " + contentType + "\r\n";
    text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (status == 401)
        text += "WWW-Authenticate: Bearer realm=\"thermivexd\"\r\n";
    text += "\r\n";
    if (!head)
        text += body;
    return text;
}
