#include "pythonfirmwareloader.h"

#include "bootloader.h"
#include "changequeue.h"
#include "firmwareloadlog.h"
#include "qtruntime.h"

#include <QMetaObject>
#include <QStringList>

#include <utility>

namespace py = pybind11;

namespace {
// How long a cancelled load may take to stop at its next wait.
constexpr double CancelWaitSeconds = 30;
} // namespace

PythonFirmwareLoader::PythonFirmwareLoader(PythonUnit::Serial serial, bool waitForDevice)
    : m_serial(std::move(serial))
    , m_waitForDevice(waitForDevice)
{}

void PythonFirmwareLoader::load(const std::string &path, const py::object &progress,
                                const py::object &info)
{
    const QString image = QString::fromStdString(path);
    QString error;
    if (!Bootloader::checkImage(image, &error))
        throw py::value_error(error.toStdString());

    const auto changes = std::make_shared<ChangeQueue>();
    QtRuntime &runtime = QtRuntime::instance();
    Bootloader *loader = nullptr;
    FirmwareLoadLog *log = nullptr;
    runtime.call([&] {
        PythonUnit::chooseDirectionLine(m_serial);
        loader = new Bootloader;
        loader->setPortName(QString::fromStdString(m_serial.port));
        loader->setWaitForDevice(m_waitForDevice);
        // Reads the loader's signals as a person should: a restart of the
        // programming is progress, not an error.
        log = new FirmwareLoadLog(loader, loader);
        QObject::connect(log, &FirmwareLoadLog::progressChanged, log, [changes](int percent) {
            changes->push({QStringLiteral("progress"), percent});
        });
        QObject::connect(log, &FirmwareLoadLog::told, log,
                         [changes](FirmwareLoadLog::Kind kind, const QString &text) {
                             changes->push({kind == FirmwareLoadLog::Error
                                                    ? QStringLiteral("error")
                                                    : QStringLiteral("info"),
                                            0, text});
                         });
    });
    const std::shared_ptr<QObject> owner = runtime.own(loader);
    // The load runs on the library's thread and is over when the call
    // returns, however it ended.
    runtime.post([loader, log, image, changes] {
        loader->loadFirmware(image);
        log->finish();
        changes->push({QStringLiteral("finished"), log->failed() ? 1 : 0});
    });

    QStringList errors;
    bool failed = false;
    const auto follow = [&](ChangeQueue::Deadline deadline) {
        for (;;) {
            const std::optional<ChangeQueue::Change> change = changes->take(deadline);
            if (!change)
                return;
            if (change->name == QLatin1String("finished")) {
                failed = change->value != 0;
                return;
            }
            if (change->name == QLatin1String("progress")) {
                if (!progress.is_none())
                    progress(change->value);
            } else if (change->name == QLatin1String("error")) {
                errors.append(change->text);
            } else if (!info.is_none()) {
                info(change->text.toStdString());
            }
        }
    };
    try {
        follow(std::nullopt);
    } catch (...) {
        // A Ctrl-C, or a callback that raised: the load stops at its next
        // wait, and the script hears of what stopped it.
        QMetaObject::invokeMethod(loader, &Bootloader::cancel, Qt::QueuedConnection);
        try {
            follow(ChangeQueue::deadlineAfter(CancelWaitSeconds));
        } catch (...) {
        }
        throw;
    }
    if (failed)
        throw std::runtime_error(
                QStringLiteral("firmware load failed: %1").arg(errors.join(QStringLiteral("; ")))
                        .toStdString());
}
