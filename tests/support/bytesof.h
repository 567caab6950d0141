#ifndef BYTESOF_H
#define BYTESOF_H

#include <QByteArray>

#include <cstring>
#include <initializer_list>

// Bytes written as numbers, as a protocol trace shows them.
inline QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(char(value));
    return bytes;
}

// count consecutive byte values from first on, wrapping after 0xFF.
inline QByteArray byteRange(int first, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(first + i));
    return bytes;
}

// The in-memory bytes of a value, padding included. Copied, not read as
// fields, so it shows what a value holds even where a field would not be
// valid to read.
template<typename Value>
QByteArray imageOf(const Value &value)
{
    QByteArray bytes(qsizetype(sizeof(Value)), Qt::Uninitialized);
    std::memcpy(bytes.data(), static_cast<const void *>(&value), sizeof(Value));
    return bytes;
}

#endif // BYTESOF_H
