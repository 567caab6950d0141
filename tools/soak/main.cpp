// Runs the window against the control unit it finds, on the "Temp Driver"
// page, polling every POLL_MS milliseconds, until its journal holds READINGS
// readings. Fails when polling stalls, when the resident memory grows after
// the warm-up (the first tenth of the readings), or when the journal holds
// other than every reading the window says it took.
//
// Usage: thermivex-soak READINGS POLL_MS ANSWER_TIMEOUT_MS
// Run it where a control unit (or thermivex-sim) answers the discovery; the
// journal goes where the window puts it (XDG_DATA_HOME).
#include "cueventwait.h"
#include "mainwindow.h"
#include "polljournal.h"
#include "tempdriverm0.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>

#include <cstdio>

namespace {
constexpr int SampleMs = 2000;
// The journal is written out every second here, so a poll chain that has
// not added a reading for this long has stopped.
constexpr int StallMs = 30000;
// How long the soak keeps pressing "Initialize" against the faulty unit.
constexpr int InitializeMs = 120000;
// What the heap may grow by after the warm-up without counting as a leak:
// allocator slack, not a reading's worth per poll.
constexpr qint64 GrowthAllowanceKb = 4096;

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Lines of readings in every journal file: they begin with their date.
qint64 journaledReadings()
{
    const QDir folder(PollJournal::defaultFolder());
    qint64 count = 0;
    for (const QString &name : folder.entryList({QStringLiteral("*.tsv")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty() && line.at(0) >= '0' && line.at(0) <= '9')
                ++count;
        }
    }
    return count;
}

// The count the window tells as it closes.
qint64 g_readingsTaken = -1;
QtMessageHandler g_previousHandler = nullptr;

void catchReadingsTaken(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    static const QRegularExpression taken(QStringLiteral("^Readings taken: (\\d+)$"));
    const QRegularExpressionMatch match = taken.match(text);
    const bool window = qstrcmp(context.category, "thermivex.window") == 0;
    if (match.hasMatch() && window)
        g_readingsTaken = match.captured(1).toLongLong();
    // The window's debug lines, one per failed poll among them, would
    // drown the soak's own report.
    if (type != QtDebugMsg || !window)
        g_previousHandler(type, context, text);
}

int fail(const char *reason)
{
    std::printf("soak FAILED: %s\n", reason);
    return 1;
}
} // namespace

int main(int argc, char *argv[])
{
    g_previousHandler = qInstallMessageHandler(catchReadingsTaken);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: thermivex-soak READINGS POLL_MS ANSWER_TIMEOUT_MS\n");
        return 2;
    }
    const qint64 target = arguments.at(1).toLongLong();
    const int pollMs = arguments.at(2).toInt();
    const int answerTimeoutMs = arguments.at(3).toInt();

    qint64 before = 0;
    qint64 after = 0;
    {
        MainWindow window;
        window.setPollInterval(pollMs);
        window.show();
        auto *units = window.findChild<QComboBox *>(QStringLiteral("cbTcpIpAddress"));
        if (!cuEventWait::until([units] { return units->count() > 2; }, 5000))
            return fail("no control unit answered the discovery");

        // The unit drops or garbles about a quarter of its answers, and
        // identification asks six questions once each: a press takes about
        // one time in five, so the soak presses for a while rather than a
        // set number of times (twenty presses all failed once in seventy).
        auto *initialize = window.findChild<QPushButton *>(QStringLiteral("pbInitialize"));
        TempDriverM0 *driver = nullptr;
        QElapsedTimer pressing;
        pressing.start();
        while (!driver && pressing.elapsed() < InitializeMs) {
            initialize->click();
            driver = window.findChild<TempDriverM0 *>();
        }
        if (!driver)
            return fail("the temperature module could not be initialised");
        driver->setAnswerTimeout(answerTimeoutMs);
        window.findChild<PollJournal *>()->setWriteOutInterval(1000);

        before = journaledReadings();
        window.findChild<QListWidget *>(QStringLiteral("lwActions"))->setCurrentRow(1);

        QElapsedTimer clock;
        clock.start();
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        qint64 journaled = 0;
        qint64 warmKb = -1;
        qint64 peakKb = 0;
        while (journaled < target) {
            cuEventWait::sleep(SampleMs);
            const qint64 now = journaledReadings() - before;
            const qint64 kb = residentKb();
            if (now > journaled)
                sinceProgress.restart();
            journaled = now;
            if (warmKb < 0 && journaled >= target / 10)
                warmKb = kb;
            if (warmKb >= 0)
                peakKb = qMax(peakKb, kb);
            std::printf("%6lld s  %9lld readings  %8lld kB resident\n",
                        static_cast<long long>(clock.elapsed() / 1000),
                        static_cast<long long>(journaled), static_cast<long long>(kb));
            std::fflush(stdout);
            if (sinceProgress.elapsed() > StallMs)
                return fail("polling stopped");
        }
        std::printf("resident after warm-up %lld kB, highest since %lld kB\n",
                    static_cast<long long>(warmKb), static_cast<long long>(peakKb));
        if (peakKb - warmKb > GrowthAllowanceKb)
            return fail("resident memory grew after the warm-up");
        std::printf("%.2f simulated hours in %lld s\n", double(journaled) / 3600.0,
                    static_cast<long long>(clock.elapsed() / 1000));
    }
    after = journaledReadings();
    std::printf("window took %lld readings, journal holds %lld\n",
                static_cast<long long>(g_readingsTaken), static_cast<long long>(after - before));
    if (g_readingsTaken < 0)
        return fail("the window did not tell how many readings it took");
    if (after - before != g_readingsTaken)
        return fail("the journal does not hold every reading");
    std::printf("soak passed\n");
    return 0;
}
