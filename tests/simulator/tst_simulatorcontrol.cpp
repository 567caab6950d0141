/*
 * Checks the text commands that mute, unmute and report on modules of a SimulatedCrate. Some tests
 * hand a line straight to execute() and compare the returned reply; others feed bytes through a
 * pipe to listen() and read the replies from a second pipe, where each ends in a newline. The
 * direct way acts before it returns, while the pipe way needs a running event loop, so those
 * checks wait with QTRY_VERIFY_WITH_TIMEOUT. Each test declares its crate before the control that
 * points to it, so the crate is destroyed last.
 */
#include "simulatorcontrol.h"

#include "modulecatalogue.h"
#include "simulatedcrate.h"

#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {
// An upper limit in milliseconds, not a fixed pause: the waiting macros go on as soon as their
// condition holds.
constexpr int WaitMs = 2000;

// Both ends of a pipe, closed with the object unless taken.
class Pipe
{
public:
    // If pipe2() fails, both ends keep their initial -1 and the destructor has nothing to close.
    // O_CLOEXEC keeps a started program from inheriting the write end, which would hold back the
    // end of input.
    Pipe() { m_ok = ::pipe2(m_ends, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        closeWriteEnd();
        if (m_ends[0] >= 0)
            ::close(m_ends[0]);
    }
    // A copy would hold the same descriptors and close them a second time.
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    bool isOpen() const { return m_ok; }
    int readEnd() const { return m_ends[0]; }
    int writeEnd() const { return m_ends[1]; }

    bool write(const QByteArray &bytes)
    {
        // A short write counts as failure, as does -1, so true means that the whole text is in the
        // pipe.
        return ::write(m_ends[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    void closeWriteEnd()
    {
        if (m_ends[1] >= 0)
            ::close(m_ends[1]);
        // Makes a second call, such as the one in the destructor, do nothing. The old number may
        // by then belong to another open file.
        m_ends[1] = -1;
    }

    // What has come so far, without waiting.
    QByteArray available()
    {
        // A read from an empty pipe would block as long as the write end is open. Non-blocking
        // mode makes it return -1 instead, which ends the loop, as does 0 at the end of input. The
        // old flags are put back afterwards.
        const int flags = ::fcntl(m_ends[0], F_GETFL);
        ::fcntl(m_ends[0], F_SETFL, flags | O_NONBLOCK);
        QByteArray bytes;
        char buffer[256];
        ssize_t size = 0;
        while ((size = ::read(m_ends[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, size);
        ::fcntl(m_ends[0], F_SETFL, flags);
        return bytes;
    }

private:
    int m_ends[2] = {-1, -1};
    bool m_ok = false;
};
} // namespace

class tst_SimulatorControl : public QObject
{
    Q_OBJECT

private slots:
    void repliesToEveryLine_data();
    void repliesToEveryLine();
    void readsWholeLinesAsTheyCome();
    void refusesAClosedInput();
    void stateCountsWritesOfEveryKind();
};

void tst_SimulatorControl::repliesToEveryLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");
    // Address 2 has a module, 7 none; both start muted.
    QTest::addColumn<QList<bool>>("mutedAfter");

    QTest::newRow("unmute") << QByteArray("unmute 2") << QByteArray("ok")
                            << QList<bool>{false, true};
    QTest::newRow("mute again") << QByteArray("mute 2") << QByteArray("ok")
                                << QList<bool>{true, true};
    // Muting belongs to the address and not to the module, so it works where nothing is plugged
    // in.
    QTest::newRow("unmute where no module is")
            << QByteArray("unmute 7") << QByteArray("ok") << QList<bool>{true, false};
    // Blanks and tabs around the words do not count, and the carriage return lets lines with
    // Windows endings through.
    QTest::newRow("spaces and a carriage return")
            << QByteArray("  unmute\t 2 \r") << QByteArray("ok") << QList<bool>{false, true};
    // 255 is accepted, and neither of the two watched addresses may change.
    QTest::newRow("highest address")
            << QByteArray("unmute 255") << QByteArray("ok") << QList<bool>{true, true};

    const QByteArray usage("(expected mute ADDRESS, unmute ADDRESS or state ADDRESS)");
    QTest::newRow("empty line") << QByteArray() << "error: empty line " + usage
                                << QList<bool>{true, true};
    QTest::newRow("unknown command")
            << QByteArray("unplug 2") << "error: unknown command \"unplug\" " + usage
            << QList<bool>{true, true};
    QTest::newRow("commands are lower case")
            << QByteArray("UNMUTE 2") << "error: unknown command \"UNMUTE\" " + usage
            << QList<bool>{true, true};
    QTest::newRow("no address") << QByteArray("unmute")
                                << QByteArray("error: unmute takes one "
                                              "bus address")
                                << QList<bool>{true, true};
    // The line is refused as a whole: address 2 stays muted although the command could have acted
    // on its first address.
    QTest::newRow("two addresses")
            << QByteArray("unmute 2 7") << QByteArray("error: unmute takes one bus address")
            << QList<bool>{true, true};
    // 256 cut down to 8 bits would be 0, so the range has to be checked before any narrowing.
    QTest::newRow("address out of range")
            << QByteArray("unmute 256")
            << QByteArray("error: invalid bus address \"256\" (expected 0 to 255)")
            << QList<bool>{true, true};
    QTest::newRow("negative address")
            << QByteArray("unmute -1")
            << QByteArray("error: invalid bus address \"-1\" (expected 0 to 255)")
            << QList<bool>{true, true};
    QTest::newRow("address not a number")
            << QByteArray("unmute two")
            << QByteArray("error: invalid bus address \"two\" (expected 0 to 255)")
            << QList<bool>{true, true};
}

void tst_SimulatorControl::repliesToEveryLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    QFETCH(QList<bool>, mutedAfter);

    SimulatedCrate crate;
    ModuleCatalogue::Fault fault;
    QVERIFY(crate.addModule(2, ModuleCatalogue::create(QStringLiteral("sspdm0"), {}, {}, &fault)));
    // Both addresses start muted so that an unmute shows as a change and a refused line as none.
    crate.setMuted(2, true);
    crate.setMuted(7, true);
    SimulatorControl control(&crate);

    QCOMPARE(control.execute(line), reply);
    QCOMPARE((QList<bool>{crate.isMuted(2), crate.isMuted(7)}), mutedAfter);
}

void tst_SimulatorControl::readsWholeLinesAsTheyCome()
{
    SimulatedCrate crate;
    SimulatorControl control(&crate);
    Pipe commands;
    Pipe replies;
    QVERIFY(commands.isOpen() && replies.isOpen());
    QVERIFY2(control.listen(commands.readEnd(), replies.writeEnd()),
             qPrintable(control.errorString()));
    QVERIFY(control.isListening());

    // A line in two pieces is executed once it is whole.
    QVERIFY(commands.write("mute 3\nmu"));
    QTRY_VERIFY_WITH_TIMEOUT(crate.isMuted(3), WaitMs);
    QCOMPARE(replies.available(), QByteArray("ok\n"));
    QVERIFY(!crate.isMuted(4));
    // "te 4" completes the kept piece to "mute 4". Waiting for the last command, unmute 3, means
    // the lines before it have been handled too, and the replies must come in the order of the
    // lines.
    QVERIFY(commands.write("te 4\nbogus\nunmute 3\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!crate.isMuted(3), WaitMs);
    QVERIFY(crate.isMuted(4));
    QCOMPARE(replies.available(),
             QByteArray("ok\nerror: unknown command \"bogus\" (expected mute ADDRESS, "
                        "unmute ADDRESS or state ADDRESS)\nok\n"));

    // The end of the input executes a last unfinished line and stops.
    QVERIFY(commands.write("unmute 4"));
    // This was the only write end the test held, so the reader now sees the end of input.
    commands.closeWriteEnd();
    QTRY_VERIFY_WITH_TIMEOUT(!control.isListening(), WaitMs);
    QVERIFY(!crate.isMuted(4));
    QCOMPARE(replies.available(), QByteArray("ok\n"));
}

void tst_SimulatorControl::refusesAClosedInput()
{
    SimulatedCrate crate;
    SimulatorControl control(&crate);
    int closed = -1;
    {
        Pipe pipe;
        QVERIFY(pipe.isOpen());
        // Only the number outlives the block, since the destructor closes the pipe. Nothing should
        // open a descriptor before listen() is called, because the system could give it this same
        // number.
        closed = pipe.readEnd();
    }
    // Standard output is passed for the replies so that the refusal comes from the input.
    QVERIFY(!control.listen(closed, STDOUT_FILENO));
    QVERIFY(!control.isListening());
    QVERIFY2(control.errorString().startsWith(QLatin1String("cannot read commands: ")),
             qPrintable(control.errorString()));
}

void tst_SimulatorControl::stateCountsWritesOfEveryKind()
{
    SimulatedCrate crate;
    ModuleCatalogue::Fault fault;
    QVERIFY(crate.addModule(1, ModuleCatalogue::create(QStringLiteral("tempm1"), {}, {}, &fault)));
    QVERIFY(crate.addModule(2, ModuleCatalogue::create(QStringLiteral("sspdm0"),
                                                       {{QStringLiteral("status"), 1}}, {},
                                                       &fault)));
    QVERIFY(crate.addModule(4, ModuleCatalogue::create(QStringLiteral("heaterm0"), {}, {},
                                                       &fault)));
    SimulatorControl control(&crate);
    // Splits the reply at its spaces so that single words can be compared.
    const auto words = [&control](int address) {
        return control.execute("state " + QByteArray::number(address)).split(' ');
    };

    // Reads count for nothing; the relay write goes past the bound table.
    QVERIFY(crate.answer(1, 42, {}));
    QVERIFY(crate.answer(1, 43, QByteArray(1, char(0x11))));
    QList<QByteArray> state = words(1);
    QCOMPARE(state.constFirst(), QByteArray("ok"));
    QCOMPARE(state.size(), 8);
    // Skips "ok" and the three words after it; the write count starts at the fifth word.
    QCOMPARE(state.mid(4), (QList<QByteArray>{"writes", "1", "relays", "1"}));

    QVERIFY(crate.answer(2, 18, QByteArray(4, '\0')));
    QCOMPARE(words(2).mid(4), (QList<QByteArray>{"writes", "1", "status", "1"}));

    // The SSPD's bias write sent to the heater: whatever the heater makes of
    // it, it reached a module of another kind.
    QCOMPARE(words(4).mid(4), (QList<QByteArray>{"writes", "0"}));
    crate.answer(4, 18, QByteArray(4, '\0'));
    crate.answer(4, 99, QByteArray(4, '\0'));
    // Both writes count, 18 and 99, which takes the heater from 0 to 2.
    QCOMPARE(words(4).mid(4), (QList<QByteArray>{"writes", "2"}));

    // A muted module can still be asked for its state, and the reply then ends in an extra word.
    crate.setMuted(4, true);
    QCOMPARE(words(4).constLast(), QByteArray("muted"));
    // Unlike mute and unmute, state needs a module at the address.
    QCOMPARE(control.execute("state 9"), QByteArray("error: no module at bus address 9"));
}

// The QCoreApplication made here provides the event handling that the waiting macros run while
// commands arrive through the pipe.
QTEST_GUILESS_MAIN(tst_SimulatorControl)
#include "tst_simulatorcontrol.moc"
