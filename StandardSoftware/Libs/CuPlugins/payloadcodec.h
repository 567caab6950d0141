#ifndef PAYLOADCODEC_H
#define PAYLOADCODEC_H

#include "recordfields.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <type_traits>

// Converts between a property's value type and its payload bytes.
//
// A fixed-size value travels as its in-memory image, which on the hosts this
// program runs on is the modules' own layout: little-endian, IEEE-754 floats,
// records with their fields at their offsets. Padding inside a record is not
// part of its value; copies of a record need not keep it, so bytes that must
// pass unchanged are kept as the property's bytes, not as a decoded value.
//
// Decoding takes the first sizeof(T) bytes. Fewer bytes (nothing answered
// yet, or a short answer) are never read past: the missing tail reads as zero.
// A module may send any non-zero byte for true, but a bool may hold only 0 or
// 1: every bool of a value, also one nested inside a record, is set to 0 or 1
// before the bytes become the value.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "payloads are the little-endian image of a value");

template<typename T>
class PayloadCodec
{
    static_assert(std::is_trivially_copyable_v<T>, "a payload value must be trivially copyable");
    static_assert(std::is_default_constructible_v<T>,
                  "a payload value must be default-constructible");

public:
    static QByteArray toBytes(const T &value)
    {
        QByteArray bytes(qsizetype(sizeof(T)), Qt::Uninitialized);
        std::memcpy(bytes.data(), &value, sizeof(T));
        return bytes;
    }

    static T fromBytes(const QByteArray &bytes)
    {
        T value{};
        decodeInto(bytes, value);
        return value;
    }

    // Overwrites value in place. Unlike a returned copy, value then holds the
    // payload's padding bytes too, which is what lets a record pass on
    // bytes it does not interpret.
    static void decodeInto(const QByteArray &bytes, T &value)
    {
        // Copied through a zeroed image so that no byte of the value is left
        // unset when the payload is short, and so that no bool is ever read
        // before it is 0 or 1.
        unsigned char image[sizeof(T)] = {};
        std::memcpy(image, bytes.constData(), std::min(sizeof(T), size_t(bytes.size())));
        RecordFields<T>::normaliseBools(image);
        std::memcpy(static_cast<void *>(&value), image, sizeof(T));
    }
};

// A byte other than 0 or 1 is not a valid bool; copying it into one would be
// undefined. Any non-zero byte reads as true, as a module means it.
template<>
class PayloadCodec<bool>
{
public:
    static QByteArray toBytes(bool value) { return QByteArray(1, value ? '\1' : '\0'); }
    static bool fromBytes(const QByteArray &bytes) { return !bytes.isEmpty() && bytes.at(0) != 0; }
};

// Text travels as UTF-8 without a terminator; the whole payload is text, so
// zero bytes inside it become characters.
template<>
class PayloadCodec<QString>
{
public:
    static QByteArray toBytes(const QString &value) { return value.toUtf8(); }
    static QString fromBytes(const QByteArray &bytes) { return QString::fromUtf8(bytes); }
};

#endif // PAYLOADCODEC_H
