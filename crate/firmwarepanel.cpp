/*
 * Loads a firmware image into one module through the bootloader on an RS-485 line and tells the
 * user how it went. A load first passes checks of the image and the port, then the user's
 * confirmation, then loadStarting(), during which a receiver may refuse it. The work itself runs
 * on a loader object in a thread of its own, reached by queued calls, while a log object made for
 * each load turns its signals into lines, errors and progress here. When the loader returns, a
 * call queued back to the panel unlocks the form, words the outcome and emits loadEnded(). The
 * widgets and the state of the load, such as m_loading and m_errors, are touched in the panel's
 * thread only.
 */
#include "firmwarepanel.h"

#include "bootloader.h"
#include "firmwareloadlog.h"
#include "gpiomap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {
// A bus address; 255 reaches every module and names none.
constexpr int LastModuleAddress = 254;
// The direction line's registers sit at the start of the GPIO device, as
// the command-line client takes them unless told otherwise.
constexpr qint64 GpioDeviceOffset = 0;

// Whether an error is the loader's text of the pattern, whatever fills its
// placeholder.
bool isLoaderText(const QString &error, const char *pattern)
{
    // The pattern must repeat the loader's source string letter for letter, because tr() looks up
    // the translation by it. With a placeholder only the text before it counts: "Waiting for the
    // device gave up after %1 s" matches an error that begins "Waiting for the device gave up
    // after ", whatever number follows.
    const QString text = Bootloader::tr(pattern);
    const qsizetype placeholder = text.indexOf(QLatin1String("%1"));
    return placeholder < 0 ? error == text : error.startsWith(text.left(placeholder));
}
} // namespace

// The input widgets are made without a parent and get one when the layouts are installed below.
// The loader stays without a parent on purpose: Qt does not move an object that has one to another
// thread.
FirmwarePanel::FirmwarePanel(QWidget *parent)
    : QWidget(parent)
    , m_image(new QLineEdit)
    , m_chooseButton(new QPushButton(tr("Choose...")))
    , m_serialPort(new QComboBox)
    , m_gpioDevice(new QLineEdit(QLatin1String(GpioMap::DefaultDevicePath)))
    , m_address(new QSpinBox)
    , m_waitForDevice(new QCheckBox(tr("Wait for the device")))
    , m_loadButton(new QPushButton(tr("Load")))
    , m_cancelButton(new QPushButton(tr("Cancel")))
    , m_progress(new QProgressBar)
    , m_log(new QPlainTextEdit)
    , m_status(new QLabel)
    , m_loader(new Bootloader)
{
    m_image->setObjectName(QStringLiteral("image"));
    m_image->setPlaceholderText(tr("Firmware image (*.bin)"));
    m_chooseButton->setObjectName(QStringLiteral("chooseImage"));
    m_serialPort->setObjectName(QStringLiteral("serialPort"));
    // Editable, so that a port the system does not list can be typed, and so that setSerialPort()
    // can show a name that is not among the items.
    m_serialPort->setEditable(true);
    m_serialPort->setMinimumContentsLength(16);
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        m_serialPort->addItem(port.systemLocation());
    m_gpioDevice->setObjectName(QStringLiteral("gpioDevice"));
    m_gpioDevice->setToolTip(tr("The device of the transceiver's direction line; \"%1\" for an "
                                "adapter that switches by itself")
                                     .arg(QLatin1String(GpioMap::NoDirectionLine)));
    m_address->setObjectName(QStringLiteral("address"));
    // Keeps 255 out, which would name no single module. The box clamps what it is given, so
    // setAddress(255) leaves 254, and the value always fits the quint8 that address() returns.
    m_address->setRange(0, LastModuleAddress);
    m_address->setToolTip(tr("The module whose firmware is replaced. Every module on the line is "
                             "told to enter its bootloader, and the image goes to the bootloader "
                             "that answers: only this module may wait in it."));
    m_waitForDevice->setObjectName(QStringLiteral("waitForDevice"));
    m_waitForDevice->setToolTip(tr("Keep asking until a bootloader answers (up to a minute), for "
                                   "a module that is switched on or plugged in only now"));
    m_loadButton->setObjectName(QStringLiteral("load"));
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    m_cancelButton->setEnabled(false);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_log->setObjectName(QStringLiteral("log"));
    m_log->setReadOnly(true);
    // Beyond 2000 lines the oldest are dropped, so the log does not grow without end over many
    // loads.
    m_log->setMaximumBlockCount(2000);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setText(tr("Choose a firmware image, the serial port of the module's line and "
                         "the module's address, then load."));

    connect(m_chooseButton, &QPushButton::clicked, this, &FirmwarePanel::chooseImage);
    connect(m_loadButton, &QPushButton::clicked, this, &FirmwarePanel::load);
    connect(m_cancelButton, &QPushButton::clicked, this, &FirmwarePanel::cancel);

    auto *imageRow = new QHBoxLayout;
    imageRow->addWidget(m_image, 1);
    imageRow->addWidget(m_chooseButton);
    auto *form = new QFormLayout;
    form->addRow(tr("Image"), imageRow);
    form->addRow(tr("Serial port"), m_serialPort);
    form->addRow(tr("GPIO device"), m_gpioDevice);
    form->addRow(tr("Module address"), m_address);
    form->addRow(QString(), m_waitForDevice);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_loadButton);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_progress, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_status);
    layout->addWidget(m_log, 1);

    m_thread.setObjectName(QStringLiteral("firmware loader"));
    // From here on the loader's queued calls run in m_thread. Other code of the panel must post to
    // it and not call its members directly.
    m_loader->moveToThread(&m_thread);
    // The loader is deleted by its own thread as that ends; the panel must not delete it as well.
    connect(&m_thread, &QThread::finished, m_loader, &QObject::deleteLater);
    m_thread.start();
}

FirmwarePanel::~FirmwarePanel()
{
    // The cancel is posted before quit(), because a running load would otherwise go on to its end
    // and hold up the wait below.
    if (m_loading)
        QMetaObject::invokeMethod(m_loader, &Bootloader::cancel, Qt::QueuedConnection);
    m_thread.quit();
    // Blocks until the loader has returned. The thread object is a member and must not be
    // destroyed while it runs, and the load's lambda still uses the panel to post finishLoad().
    // That posted call is then dropped with the panel, so a load cut short here emits no
    // loadEnded().
    m_thread.wait();
}

QString FirmwarePanel::imagePath() const
{
    return m_image->text();
}

void FirmwarePanel::setImagePath(const QString &path)
{
    m_image->setText(path);
}

QString FirmwarePanel::serialPort() const
{
    // Trimmed because the name can be typed; a name of spaces alone counts as no port in load().
    return m_serialPort->currentText().trimmed();
}

void FirmwarePanel::setSerialPort(const QString &port)
{
    m_serialPort->setCurrentText(port);
}

QString FirmwarePanel::gpioDevice() const
{
    return m_gpioDevice->text().trimmed();
}

void FirmwarePanel::setGpioDevice(const QString &device)
{
    m_gpioDevice->setText(device);
}

quint8 FirmwarePanel::address() const
{
    return quint8(m_address->value());
}

void FirmwarePanel::setAddress(quint8 address)
{
    m_address->setValue(address);
}

bool FirmwarePanel::waitForDevice() const
{
    return m_waitForDevice->isChecked();
}

void FirmwarePanel::setWaitForDevice(bool wait)
{
    m_waitForDevice->setChecked(wait);
}

QString FirmwarePanel::statusText() const
{
    return m_status->text();
}

void FirmwarePanel::chooseImage()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose a firmware image"),
                                                      QFileInfo(imagePath()).absolutePath(),
                                                      tr("Firmware images (*.bin)"));
    // A dismissed dialog returns an empty path, and the image chosen before stays.
    if (!path.isEmpty())
        setImagePath(path);
}

void FirmwarePanel::load()
{
    if (m_loading)
        return;
    const QString path = imagePath().trimmed();
    QString error;
    // The image and the port are checked before loadStarting(), so a return up to there needs no
    // loadEnded() to match it.
    if (!Bootloader::checkImage(path, &error)) {
        setStatus(tr("Nothing was sent: %1. Choose an image that holds the module's program.")
                          .arg(error),
                  true);
        return;
    }
    const QString port = serialPort();
    if (port.isEmpty()) {
        setStatus(tr("Nothing was sent: choose the serial port of the module's RS-485 line."), true);
        return;
    }

    const QFileInfo image(path);
    const quint8 moduleAddress = address();
    // %L2 writes the size with the locale's group separators, for example 65,536 in English.
    const QString question
            = tr("Load %1 (%L2 bytes) through %3 into the module at bus address %4?\n\n"
                 "The module's program is erased and rewritten, and the module restarts. Every "
                 "module on the line is told to enter its bootloader: only this one may wait "
                 "in it.")
                      .arg(image.fileName())
                      .arg(image.size())
                      .arg(port)
                      .arg(moduleAddress);
    // Closing the box counts as a no. The path, port and address were read before it opened, so
    // the load uses the very values the question named.
    if (QMessageBox::question(this, tr("Load firmware"), question) != QMessageBox::Yes) {
        setStatus(tr("Nothing was sent."), false);
        return;
    }
    // The question served events: a load may have started meanwhile.
    if (m_loading)
        return;

    // Kept for the whole load: the later messages and loadEnded() name what was loaded, even if a
    // setter changes the fields meanwhile.
    m_loadPort = port;
    m_loadAddress = moduleAddress;
    // Cleared before the signal and read right after it, so refuseLoad() has effect only when
    // called while loadStarting() is being delivered, which takes a direct connection.
    m_refusal.clear();
    // From here each way out emits loadEnded() once, here or in finishLoad(), so that a receiver
    // can undo what it did for the load. A new early return below must do the same.
    emit loadStarting(port);
    if (!m_refusal.isEmpty()) {
        setStatus(tr("Nothing was sent: %1").arg(m_refusal), false);
        emit loadEnded(false, moduleAddress);
        return;
    }
    QString reason;
    // Tested while the form is still unlocked and before anything is handed to the loader.
    if (!GpioMap::chooseDevice(gpioDevice(), GpioDeviceOffset, &reason)) {
        setStatus(tr("Nothing was sent: the RS-485 direction line cannot be switched (%1). Name "
                     "the GPIO device of the transceiver, or \"%2\" for an adapter that "
                     "switches by itself.")
                          .arg(reason, QLatin1String(GpioMap::NoDirectionLine)),
                  true);
        emit loadEnded(false, moduleAddress);
        return;
    }
    startLoad(path);
}

void FirmwarePanel::startLoad(const QString &path)
{
    // Comes first, so that a second call of load() returns at once from here on.
    setLoading(true);
    m_cancelRequested = false;
    m_errors.clear();
    m_progress->setValue(0);
    appendLine(tr("Loading %1 through %2 into the module at bus address %3")
                       .arg(path, m_loadPort)
                       .arg(m_loadAddress),
               false);
    setStatus(tr("Loading..."), false);

    // A fresh log for each load, so that failed() and portFailed() speak of this load alone. The
    // old one is kept until now because failureAdvice() asks it after the load, and deleting it
    // also ends its connections.
    delete m_loadLog;
    m_loadLog = new FirmwareLoadLog(m_loader, this);
    connect(m_loadLog, &FirmwareLoadLog::progressChanged, m_progress, &QProgressBar::setValue);
    connect(m_loadLog, &FirmwareLoadLog::told, this,
            [this](FirmwareLoadLog::Kind kind, const QString &text) {
                const bool error = kind == FirmwareLoadLog::Error;
                // Kept in the order told; finishLoad() bases its advice on the first.
                if (error)
                    m_errors.append(text);
                appendLine(text, error);
            });

    const bool wait = waitForDevice();
    // Without the wait, the modules are told to enter their bootloader here, before the load is
    // posted. With it, no request goes out from here, and the loader is told not to send one in
    // either case.
    if (!wait)
        Bootloader::requestBootloaderMode(m_loadPort);
    // Copied, as are the port, the tick and the path, so that the loader's thread reads no widget
    // or member of the panel. It uses the panel itself only as the target of the call that ends
    // the load.
    Bootloader *loader = m_loader;
    const QString port = m_loadPort;
    QMetaObject::invokeMethod(
            m_loader,
            [this, loader, port, wait, path] {
                loader->setPortName(port);
                loader->setWaitForDevice(wait);
                loader->setRequestsBootloaderMode(false);
                loader->loadFirmware(path);
                // Posted after every signal of the load, so it comes after
                // them.
                QMetaObject::invokeMethod(this, &FirmwarePanel::finishLoad, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
}

void FirmwarePanel::cancel()
{
    if (!m_loading || m_cancelRequested)
        return;
    // Makes a second cancel do nothing and tells finishLoad() to report a failure as a
    // cancellation. startLoad() clears it.
    m_cancelRequested = true;
    // Queued, so the loader takes it on its own thread at its next pause.
    QMetaObject::invokeMethod(m_loader, &Bootloader::cancel, Qt::QueuedConnection);
    m_cancelButton->setEnabled(false);
    setStatus(tr("Cancelling: the load stops at its next pause..."), false);
}

void FirmwarePanel::finishLoad()
{
    // The log is finished before it is asked for its verdict.
    m_loadLog->finish();
    const bool succeeded = !m_loadLog->failed();
    setLoading(false);
    // Success is tested before the cancellation: a cancel that came too late to stop the load is
    // still reported as a loaded firmware.
    if (succeeded) {
        m_progress->setValue(100);
        setStatus(tr("The firmware is loaded and module %1 restarts. Its answer to a scan tells "
                     "which firmware it runs.")
                          .arg(m_loadAddress),
                  false);
    } else if (m_cancelRequested) {
        setStatus(tr("The load was cancelled. The module may be left without a program: load "
                     "again before using it."),
                  true);
    } else {
        // value(0) gives an empty text where the list holds no error, while at(0) would need one.
        setStatus(failureAdvice(m_errors.value(0)), true);
    }
    // Last, when the form is unlocked and the status set, so that a receiver may start another
    // load, or replace the status through showModule(), without being overwritten here.
    emit loadEnded(succeeded, m_loadAddress);
}

QString FirmwarePanel::failureAdvice(const QString &error) const
{
    // Asked of the log's own flag before the texts are compared, so a port that failed to open
    // gets this advice whatever its error says.
    if (m_loadLog && m_loadLog->portFailed()) {
        return tr("The serial port %1 cannot be opened: another program may be using it, or "
                  "you lack the permission to use it (often the dialout group). Check its "
                  "name, close the other program or get access, then load again.")
                .arg(m_loadPort);
    }
    if (isLoaderText(error, "No any answer from device")
        || isLoaderText(error, "Waiting for the device gave up after %1 s")) {
        // The box's own label is quoted, so the advice names it just as the form shows it.
        return tr("No bootloader answered on %1. Check that the module is connected to the line "
                  "and powered, then load again; for a module that is switched on only now, "
                  "tick \"%2\" and load again.")
                .arg(m_loadPort, m_waitForDevice->text());
    }
    return tr("The load failed: %1. The module may be left without a program: load again "
              "before using it.")
            .arg(error);
}

void FirmwarePanel::refuseLoad(const QString &why)
{
    // An empty reason does not refuse, since load() tests the text alone.
    m_refusal = why;
}

void FirmwarePanel::showModule(const CrateScan::Module &module)
{
    // A module silent after a load is shown as a problem, otherwise the version from its identity
    // replaces the message of finishLoad().
    if (!module.answered) {
        setStatus(tr("Module %1 did not answer the scan after the load. Check that it is "
                     "connected and powered and scan again; if it stays silent, it has no "
                     "program that runs: load the firmware again.")
                          .arg(module.address),
                  true);
        return;
    }
    setStatus(tr("Module %1 now runs firmware %2.")
                      .arg(module.address)
                      .arg(module.identity.firmwareVersion),
              false);
}

void FirmwarePanel::appendLine(const QString &text, bool error)
{
    QTextCharFormat format;
    if (error) {
        format.setForeground(QColor(0xd0, 0x30, 0x30));
        format.setFontWeight(QFont::Bold);
    }
    // A cursor of its own leaves the user's selection in the log alone.
    QTextCursor cursor(m_log->document());
    cursor.movePosition(QTextCursor::End);
    // The first line goes into the empty block a new document has; a block inserted there would
    // leave a blank line on top.
    if (!m_log->document()->isEmpty())
        cursor.insertBlock();
    // The format is given with each line, so that a plain line after an error does not take over
    // its red and bold.
    cursor.insertText(error ? tr("Error: %1").arg(text) : text, format);
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

void FirmwarePanel::setStatus(const QString &text, bool problem)
{
    m_status->setText(text);
    // An empty style sheet brings back the normal colour after a problem.
    m_status->setStyleSheet(problem ? QStringLiteral("color: #d03030;") : QString());
}

void FirmwarePanel::setLoading(bool loading)
{
    m_loading = loading;
    // The casts give the braced list one element type, without which the loop does not compile.
    for (QWidget *field :
         {static_cast<QWidget *>(m_image), static_cast<QWidget *>(m_chooseButton),
          static_cast<QWidget *>(m_serialPort), static_cast<QWidget *>(m_gpioDevice),
          static_cast<QWidget *>(m_address), static_cast<QWidget *>(m_waitForDevice),
          static_cast<QWidget *>(m_loadButton)}) {
        field->setEnabled(!loading);
    }
    // The opposite of the fields: cancelling is possible only during a load. This also enables the
    // button again for the next load after cancel() disabled it.
    m_cancelButton->setEnabled(loading);
}
