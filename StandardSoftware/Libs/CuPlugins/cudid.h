#ifndef CUDID_H
#define CUDID_H

#include <QMetaType>
#include <QString>

#include <array>

// The 12-byte unique identifier of a module. The program never interprets
// it; it only shows it.
class cUDID
{
public:
    static constexpr int Size = 12;
    using Bytes = std::array<quint8, Size>;

    cUDID() = default;
    explicit cUDID(const Bytes &bytes)
        : m_bytes(bytes)
    {}

    Bytes bytes() const { return m_bytes; }

    // 24 upper-case hexadecimal digits in groups of four joined by '-',
    // for example 0A1B-2CFF-FFFF-FFFF-FFFF-FFFF.
    QString toString() const;

    friend bool operator==(const cUDID &a, const cUDID &b) { return a.m_bytes == b.m_bytes; }
    friend bool operator!=(const cUDID &a, const cUDID &b) { return !(a == b); }

private:
    Bytes m_bytes{};
};

static_assert(sizeof(cUDID) == cUDID::Size);

Q_DECLARE_METATYPE(cUDID)

#endif // CUDID_H
