#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The bytes of one fuzzer input, taken from the front as a target needs
// them. Past the end every byte reads as zero, so a target never has to
// count what is left before taking a choice.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {}

    bool atEnd() const { return m_offset >= m_size; }
    std::size_t remaining() const { return atEnd() ? 0 : m_size - m_offset; }

    quint8 takeByte() { return atEnd() ? 0 : m_data[m_offset++]; }

    // At most count bytes: fewer at the end.
    QByteArray takeBytes(std::size_t count)
    {
        count = qMin(count, remaining());
        const QByteArray bytes(reinterpret_cast<const char *>(m_data + m_offset), qsizetype(count));
        m_offset += count;
        return bytes;
    }

    // A run of bytes whose length comes first, in one byte.
    QByteArray takeSizedBytes() { return takeBytes(takeByte()); }

    QByteArray takeRest() { return takeBytes(remaining()); }

    template<typename Value>
    Value takeValue()
    {
        Value value{};
        const QByteArray bytes = takeBytes(sizeof(Value));
        std::memcpy(&value, bytes.constData(), std::size_t(bytes.size()));
        return value;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

// A property of the code under test that did not hold: the fuzzer keeps the
// input as a crash, and a replay of it fails.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__,   \
                         #condition);                                                           \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)

#endif // FUZZINPUT_H
