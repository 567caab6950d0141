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
    Bootloader *const loader = runtime.call([&] {
        PythonUnit::chooseDirectionLine(m_serial);
        auto *made = new Bootloader;
        made->setPortName(QString::fromStdString(m_serial.port));
        made->setWaitForDevice(m_waitForDevice);
        // Reads the loader's signals as a person should: a restart of the
        // programming is progress, not an error.
        auto *log = new FirmwareLoadLog(made, made);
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
        QObject::connect(made, &Bootloader::loaderFinished, log, [changes, log] {
            log->finish();
            changes->push({QStringLiteral("finished"), log->failed() ? 1 : 0});
        });
        return made;
    });
    const std::shared_ptr<QObject> owner = runtime.own(loader);
    runtime.post([loader, image] { loader->loadFirmware(image); });

    QStringList errors;
    const auto follow = [&](double timeoutSeconds) {
        for (;;) {
            const std::optional<ChangeQueue::Change> change = changes->take(timeoutSeconds);
            if (!change || change->name == QLatin1String("finished"))
                return change.has_value();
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
        follow(-1);
    } catch (...) {
        // A Ctrl-C, or a callback that raised: the load stops at its next
        // wait, and the script hears of what stopped it.
        QMetaObject::invokeMethod(loader, &Bootloader::cancel, Qt::QueuedConnection);
        try {
            follow(CancelWaitSeconds);
        } catch (...) {
        }
        throw;
    }
    if (!errors.isEmpty())
        throw std::runtime_error(
                QStringLiteral("firmware load failed: %1").arg(errors.join(QStringLiteral("; ")))
                        .toStdString());
}
