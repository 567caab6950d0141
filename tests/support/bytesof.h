#ifndef BYTESOF_H
#define BYTESOF_H

#include <QByteArray>

#include <initializer_list>

// Bytes written as numbers, as a protocol trace shows them.
inline QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(char(value));
    return bytes;
}

#endif // BYTESOF_H
