#ifndef TABLETRANSFER_H
#define TABLETRANSFER_H

#include "driverproperty_p.h"
#include "payloadcodec.h"

#include <QByteArray>
#include <QtGlobal>

#include <type_traits>

// Moves a table of fixed-size entries to or from a module in chunks, one
// request per chunk, through an untyped exchange property. A request names
// its chunk by a header: the prefix (which table, where the module keeps more
// than one), then the chunk's start index and entry count, one byte each. A
// write carries the chunk's entries after the header; the answer to a read
// carries them from its first byte.
//
// The first chunk that fails ends the transfer with false; the chunks before
// it have moved. A read answer too short for its chunk fails the chunk
// without touching it: taking what is there would leave entries that look
// read but are not. A caller that moves a table a chunk at a time
// (readChunk(), writeChunk()) sends the same requests as read() and write().
//
//     TableTransfer<pair_t<float>>(exchange, 10).read(table.data(), 100, 5);
template<typename Entry>
class TableTransfer
{
    static_assert(std::is_trivially_copyable_v<Entry>, "a table entry must be trivially copyable");

public:
    static constexpr int EntrySize = int(sizeof(Entry));

    TableTransfer(DriverProperty_p *exchange, int chunkSize, const QByteArray &prefix = QByteArray())
        : m_exchange(exchange)
        , m_chunkSize(chunkSize)
        , m_prefix(prefix)
    {
        Q_ASSERT(chunkSize > 0);
    }

    int chunkSize() const { return m_chunkSize; }
    // The requests a table of size entries takes; the last chunk may be
    // short.
    int chunkCount(int size) const { return size > 0 ? (size + m_chunkSize - 1) / m_chunkSize : 0; }

    bool write(const Entry *entries, int size, int tries) const
    {
        return walk(size, [&](int chunk) { return writeChunk(entries, size, chunk, tries); });
    }

    bool read(Entry *entries, int size, int tries) const
    {
        return walk(size, [&](int chunk) { return readChunk(entries, size, chunk, tries); });
    }

    // One chunk of a table of size entries, numbered from 0, so that a
    // caller can pause, report or stop between chunks. A chunk the table
    // does not have fails without a request.
    bool writeChunk(const Entry *entries, int size, int chunk, int tries) const
    {
        int start = 0;
        int count = 0;
        if (!span(size, chunk, &start, &count))
            return false;
        QByteArray payload = header(start, count);
        payload.reserve(payload.size() + count * EntrySize);
        for (int i = start; i < start + count; ++i)
            payload += PayloadCodec<Entry>::toBytes(entries[i]);
        bool ok = false;
        m_exchange->request(m_exchange->writeCommand(), payload, &ok, tries);
        return ok;
    }

    bool readChunk(Entry *entries, int size, int chunk, int tries) const
    {
        int start = 0;
        int count = 0;
        if (!span(size, chunk, &start, &count))
            return false;
        bool ok = false;
        const QByteArray answer = m_exchange->requestRead(header(start, count), &ok, tries);
        if (!ok || answer.size() < count * EntrySize)
            return false;
        for (int i = 0; i < count; ++i)
            entries[start + i] = PayloadCodec<Entry>::fromBytes(
                    answer.mid(i * EntrySize, EntrySize));
        return true;
    }

private:
    template<typename Chunk>
    bool walk(int size, Chunk chunk) const
    {
        for (int index = 0; index < chunkCount(size); ++index) {
            if (!chunk(index))
                return false;
        }
        return true;
    }

    bool span(int size, int chunk, int *start, int *count) const
    {
        // The start index travels as one byte.
        Q_ASSERT(size <= 256);
        if (chunk < 0 || chunk >= chunkCount(size))
            return false;
        *start = chunk * m_chunkSize;
        *count = qMin(m_chunkSize, size - *start);
        return true;
    }

    QByteArray header(int start, int count) const
    {
        QByteArray bytes = m_prefix;
        bytes.append(char(start));
        bytes.append(char(count));
        return bytes;
    }

    DriverProperty_p *m_exchange;
    int m_chunkSize;
    QByteArray m_prefix;
};

#endif // TABLETRANSFER_H
