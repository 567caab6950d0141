#include "bytesof.h"
#include "messagedecoder.h"

#include <QRandomGenerator>
#include <QTest>

Q_DECLARE_METATYPE(Message)

namespace {
using Chunks = QList<QByteArray>;
using Frames = QList<Message>;

QList<Message> decodeAll(MessageDecoder &decoder, const Chunks &chunks)
{
    QList<Message> frames;
    for (const QByteArray &chunk : chunks) {
        decoder.append(chunk);
        Message frame;
        while (decoder.takeMessage(&frame))
            frames.append(frame);
    }
    return frames;
}

Chunks singleBytes(const QByteArray &bytes)
{
    Chunks chunks;
    for (char byte : bytes)
        chunks.append(QByteArray(1, byte));
    return chunks;
}
} // namespace

class tst_MessageDecoder : public QObject
{
    Q_OBJECT

private slots:
    void cutsStreamIntoFrames_data();
    void cutsStreamIntoFrames();
    void randomStreamStaysBounded();
};

void tst_MessageDecoder::cutsStreamIntoFrames_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Frames>("expected");
    QTest::addColumn<int>("pending");

    const Message read{0, 16, {}};
    const Message write{3, 25, bytesOf({1})};
    const Message longest{255, 200, QByteArray(255, '\xAA')};

    QTest::newRow("one whole frame") << Chunks{write.toBytes()} << Frames{write} << 0;
    QTest::newRow("empty payload") << Chunks{read.toBytes()} << Frames{read} << 0;
    QTest::newRow("three frames in one read")
            << Chunks{read.toBytes() + write.toBytes() + read.toBytes()}
            << Frames{read, write, read} << 0;
    QTest::newRow("one byte per read")
            << singleBytes(write.toBytes() + longest.toBytes()) << Frames{write, longest} << 0;
    QTest::newRow("cut inside the header and the payload")
            << Chunks{bytesOf({3, 25}), bytesOf({1, 1, 0}), bytesOf({16, 0})} << Frames{write, read}
            << 0;
    // A length byte read as signed would wait for a negative count.
    QTest::newRow("length above 127 is unsigned")
            << Chunks{longest.toBytes()} << Frames{longest} << 0;
    QTest::newRow("two bytes wait") << Chunks{bytesOf({0, 16})} << Frames{} << 2;
    QTest::newRow("short payload waits") << Chunks{bytesOf({0, 20, 4, 1, 2})} << Frames{} << 5;
    QTest::newRow("frame then a piece of the next")
            << Chunks{write.toBytes() + bytesOf({0})} << Frames{write} << 1;
}

void tst_MessageDecoder::cutsStreamIntoFrames()
{
    QFETCH(Chunks, chunks);
    QFETCH(Frames, expected);
    QFETCH(int, pending);

    MessageDecoder decoder;
    QCOMPARE(decodeAll(decoder, chunks), expected);
    QCOMPARE(decoder.pendingSize(), qsizetype(pending));
}

void tst_MessageDecoder::randomStreamStaysBounded()
{
    QRandomGenerator random(20240601);
    MessageDecoder decoder;
    qsizetype decodedBytes = 0;
    for (int i = 0; i < 2000; ++i) {
        QByteArray chunk(int(random.bounded(1, 600)), Qt::Uninitialized);
        for (char &byte : chunk)
            byte = char(random.bounded(256));
        decoder.append(chunk);
        Message frame;
        while (decoder.takeMessage(&frame)) {
            QVERIFY(frame.payload.size() <= Message::MaxPayloadSize);
            decodedBytes += Message::HeaderSize + frame.payload.size();
        }
        // What is left is less than one frame: nothing piles up.
        QVERIFY(decoder.pendingSize() < Message::HeaderSize + Message::MaxPayloadSize);
    }
    QVERIFY(decodedBytes > 0);
}

QTEST_APPLESS_MAIN(tst_MessageDecoder)
#include "tst_messagedecoder.moc"
