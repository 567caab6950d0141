// The saved file's time of day: for instants one after another, in any
// order and at any distance, in zones with and without changes of offset,
// each text is what QDateTime itself gives for the instant, clamped to the
// range a date can have.
#include "fuzzinput.h"
#include "localtimeofday.h"

#include <QByteArray>
#include <QDateTime>
#include <QTime>

#include <time.h>

namespace {
const char *const Zones[] = {"UTC", "Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe",
                             "Asia/Kathmandu", "Pacific/Apia"};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The zone stays for the whole run: the library reads it once.
    qputenv("TZ", Zones[0]);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const quint8 zone = input.takeByte() % (sizeof(Zones) / sizeof(Zones[0]));
    if (qgetenv("TZ") != Zones[zone]) {
        qputenv("TZ", Zones[zone]);
        ::tzset();
    }

    LocalTimeOfDay timeOfDay;
    qint64 msecs = input.takeValue<qint64>();
    while (!input.atEnd()) {
        char text[8];
        timeOfDay.format(msecs, text);
        const qint64 shown = qBound(LocalTimeOfDay::MinMSecs, msecs, LocalTimeOfDay::MaxMSecs);
        const QByteArray expected = QDateTime::fromMSecsSinceEpoch(shown)
                                            .time()
                                            .toString(QStringLiteral("hh:mm:ss"))
                                            .toLatin1();
        FUZZ_CHECK(QByteArray(text, sizeof(text)) == expected);

        // The next instant: mostly close by, as a series is, at times anywhere.
        const quint8 step = input.takeByte();
        if (step == 0xFF) {
            msecs = input.takeValue<qint64>();
        } else {
            const qint32 delta = input.takeValue<qint32>();
            // Wraps instead of overflowing: the instants near the limits are
            // the ones that matter.
            msecs = qint64(quint64(msecs) + quint64(qint64(delta) * (step % 8 == 0 ? 1000 : 1)));
        }
    }
    return 0;
}
