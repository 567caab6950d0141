#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "commondriver.h"
#include "controlunitaddress.h"
#include "controlunitlist.h"
#include "cudid.h"
#include "cutcpsocketiointerface.h"
#include "localtimeofday.h"
#include "polljournal.h"
#include "significantdigits.h"
#include "tempdriverm0.h"
#include "temperaturegraph.h"
#include "windowlogging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>

namespace {
const char SettingsOrganization[] = "Tarnvel";
const char SettingsApplication[] = "Oxbellow";

// Only a temperature module of this model can be shown and plotted.
const char TemperatureModuleType[] = "KM6TDM0";

// Polls read with retries; each try waits one answer time-out.
constexpr int PollTries = 5;
constexpr int WriteTries = 5;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainWindow)
    , m_tcpInterface(new cuTcpSocketIOInterface(this))
    , m_pollTimer(new QTimer(this))
    , m_journal(new PollJournal(PollJournal::defaultFolder(), this))
{
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    qCDebug(lcWindow).noquote() << "MainWindow::MainWindow";

    ui->setupUi(this);
    m_dataReading = StaleReading({ui->lbData, ui->cbConnection});
    m_temperatureReading = StaleReading({ui->lbTempStatus});
    // The journal's trouble is told where the module's status is, without
    // replacing it.
    connect(m_journal, &PollJournal::writeFailed, ui->lbStatus, &QLabel::setToolTip);
    connect(m_journal, &PollJournal::writeRecovered, ui->lbStatus,
            [this] { ui->lbStatus->setToolTip(QString()); });
    connect(ui->stackedWidget, &QStackedWidget::currentChanged, this,
            &MainWindow::stackedWidget_currentChanged);

    QSettings settings(QString::fromLatin1(SettingsOrganization),
                       QString::fromLatin1(SettingsApplication));
    m_tcpAddress = settings.value(QStringLiteral("TcpAddress"), QString()).toString();
    m_controlUnits = new ControlUnitList(ui->cbTcpIpAddress);
    connect(ui->cbTcpIpAddress, &QComboBox::activated, this, &MainWindow::cbTcpIpAddress_activated);
    m_controlUnits->setManualInitialText(
            settings.value(QStringLiteral("TcpIpAddress"), QStringLiteral("127.000.000.001"))
                    .toString());
    ui->sbDeviceAddress->setValue(settings.value(QStringLiteral("DeviceAddress"), 0).toInt());

    // The page list starts with the width its names need, up to its
    // maximum, and keeps it when the window is resized: the pages take the
    // difference. Left to the splitter, a window brought back to its first,
    // unmaximised size could cut the names short.
    ui->splitter->setStretchFactor(1, 1);
    ui->splitter->setSizes({qMin(ui->lwActions->sizeHintForColumn(0)
                                         + 2 * ui->lwActions->frameWidth(),
                                 ui->lwActions->maximumWidth()),
                            width()});

    setWindowState(Qt::WindowMaximized);

    updateControlUnitList();
    m_controlUnits->select(m_tcpAddress);

    // Leaving page 2 runs the page handler, which leaves the timer stopped.
    ui->stackedWidget->setCurrentIndex(0);

    m_pollTimer->setSingleShot(true);
    m_pollTimer->setInterval(PollIntervalMs);

    connect(ui->pbInitialize, &QPushButton::clicked, this, &MainWindow::initialize);
}

MainWindow::~MainWindow()
{
    qCDebug(lcWindow).noquote() << "MainWindow::~MainWindow";
    qCDebug(lcWindow, "Readings taken: %lld", static_cast<long long>(m_readingCount));
    delete ui;
}

void MainWindow::setPollInterval(int milliseconds)
{
    m_pollInterval = qMax(0, milliseconds);
    m_pollTimer->setInterval(m_pollInterval);
}

void MainWindow::initialize()
{
    qCDebug(lcWindow).noquote() << "MainWindow::on_pbInitialize_clicked";

    // Identifies whatever module sits at the address before a driver that
    // knows its commands is chosen.
    CommonDriver identification;
    identification.setIOInterface(m_tcpInterface);

    const QString address = ControlUnitAddress::normalized(ui->cbTcpIpAddress->currentText());
    qCDebug(lcWindow).noquote() << address;
    m_tcpInterface->setHostAddress(ControlUnitAddress::parseAddress(address));
    qCDebug(lcWindow) << m_tcpInterface->hostAddress();
    m_tcpInterface->setPort(ControlUnitPort);
    identification.setAddress(quint8(ui->sbDeviceAddress->value()));

    if (!m_temperatureGraph)
        setUpChart();

    if (!identification.getDeviceInfo()) {
        ui->lbStatus->setText(QStringLiteral("Status: Error at getDeviceInfo function"));
        showActions(false);
        return;
    }

    const QString deviceType = identification.deviceType()->value();
    // The texts are the module's: substituted in one pass, so that a "%2" in
    // one of them stays as it is, and escaped, so that the rich-text label
    // shows them as sent instead of rendering markup in them.
    ui->lbStatus->setText(QStringLiteral("Status: Device %1 inited<br>Modification: %2<br>"
                                         "Hardware: %3<br>Firmware: %4<br>Description: %5<br>"
                                         "DeviceId: %6")
                                  .arg(deviceType.toHtmlEscaped(),
                                       identification.modification()->value().toHtmlEscaped(),
                                       identification.hardwareVersion()->value().toHtmlEscaped(),
                                       identification.firmwareVersion()->value().toHtmlEscaped(),
                                       identification.description()->value().toHtmlEscaped(),
                                       identification.udid()->value().toString()));

    if (!deviceType.contains(QLatin1String(TemperatureModuleType))) {
        showActions(false);
        return;
    }

    // The old driver may be inside a wait further up the stack; it goes
    // once that wait is over and control is back in the event loop.
    if (m_tempDriver) {
        m_tempDriver->deleteLater();
        m_tempDriver = nullptr;
    }
    showActions(true);
    m_tempDriver = new TempDriverM0(this);
    m_tempDriver->setIOInterface(m_tcpInterface);
    m_tempDriver->setAddress(identification.address());
    m_journal->startModule(
            {ui->cbTcpIpAddress->currentText(),
             ui->sbDeviceAddress->value(),
             {deviceType, identification.modification()->value(),
              identification.hardwareVersion()->value(), identification.firmwareVersion()->value(),
              identification.description()->value()},
             identification.udid()->value().toString()});

    bool answered = false;
    m_tempDriver->init()->executeSync(&answered, 1);
    if (!answered) {
        ui->lbStatus->setText(QStringLiteral("Status: Error at init function"));
        return;
    }
    m_tcpAddress = ui->cbTcpIpAddress->currentText();
    QSettings settings(QString::fromLatin1(SettingsOrganization),
                       QString::fromLatin1(SettingsApplication));
    settings.setValue(QStringLiteral("TcpAddress"), m_tcpAddress);
    settings.setValue(QStringLiteral("DeviceAddress"), ui->sbDeviceAddress->value());
}

void MainWindow::setUpChart()
{
    TemperatureGraph::dressView(ui->chTemperature);
    ui->chTemperature->setContextMenuPolicy(Qt::CustomContextMenu);
    m_temperatureGraph = new TemperatureGraph(ui->chTemperature, this);

    connect(ui->cbConnection, &QCheckBox::clicked, this, &MainWindow::setConnectedState);
    connect(ui->chTemperature, &QWidget::customContextMenuRequested, this,
            &MainWindow::chartContextMenuRequest);
}

void MainWindow::stackedWidget_currentChanged(int arg1)
{
    m_journal->writeOut();
    // A poll belongs to the page that was shown; none may outlive it.
    m_pollTimer->stop();
    QObject::disconnect(m_pollTimer, nullptr, nullptr, nullptr);

    // The page's poll runs at once and restarts the single-shot timer when
    // it is done, so polls never overlap and one chain runs per page.
    if (arg1 == 1) {
        connect(m_pollTimer, &QTimer::timeout, this, &MainWindow::updateData);
        updateData();
    } else if (arg1 == 2) {
        connect(m_pollTimer, &QTimer::timeout, this, &MainWindow::updateTemperatureGraph);
        updateTemperatureGraph();
    }
}

void MainWindow::updateData()
{
    const QTime askedAt = QTime::currentTime();
    bool ok = false;
    KM6TDM0V1_Data_t data;
    TempDriverM0 *const polled = m_tempDriver;
    if (polled)
        data = polled->data()->readSync(&ok, PollTries);

    if (ok) {
        journal(polled, data.temperature, data.sensorCurrent * 1e6f, data.sensorVoltage);
        ui->lbData->setText(QStringLiteral("<h2>T: %1 K</h2>I sensor: %2 uA<br>U sensor: %3 V")
                                    .arg(double(data.temperature), 6, 'f', 2)
                                    .arg(double(data.sensorCurrent) * 1000000, 6, 'f', 2)
                                    .arg(double(data.sensorVoltage), 6, 'f', 3));
        // From the record just read: the window may have a new driver by now,
        // initialised while this poll waited.
        ui->cbConnection->setChecked(data.connected);
        m_dataReading.answered();
    } else {
        qCDebug(lcWindow).noquote() << "error at getting data";
        m_dataReading.unanswered(askedAt);
    }
    m_pollTimer->start(m_pollInterval);
}

void MainWindow::updateTemperatureGraph()
{
    const QTime askedAt = QTime::currentTime();
    bool ok = false;
    float temperature = 0;
    TempDriverM0 *const polled = m_tempDriver;
    if (polled)
        temperature = polled->temperature()->readSync(&ok, PollTries);

    if (ok && m_temperatureGraph) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        journal(polled, temperature, std::nullopt, std::nullopt, now);
        m_temperatureGraph->append(QPointF(double(now), double(temperature)));
        ui->lbTempStatus->setText(QStringLiteral("Temperature: %1 [K]").arg(double(temperature)));
        m_temperatureReading.answered();
    } else {
        qCDebug(lcWindow).noquote() << "can't read counts data";
        m_temperatureReading.unanswered(askedAt);
    }
    m_pollTimer->start(m_pollInterval);
}

void MainWindow::deleteMeasureData()
{
    // Clear empties the graph only; the journal keeps every reading.
    m_journal->writeOut();
    if (m_temperatureGraph)
        m_temperatureGraph->clear();
}

void MainWindow::journal(const TempDriverM0 *polled, float temperature,
                         std::optional<float> sensorCurrentMicroampere,
                         std::optional<float> sensorVoltage, qint64 msecsSinceEpoch)
{
    ++m_readingCount;
    // A reading of a driver replaced while the poll waited belongs to the
    // module before, whose journal has been closed.
    if (polled != m_tempDriver)
        return;
    m_journal->append(msecsSinceEpoch >= 0 ? msecsSinceEpoch : QDateTime::currentMSecsSinceEpoch(),
                      temperature, sensorCurrentMicroampere, sensorVoltage);
}

void MainWindow::saveData()
{
    QSettings settings(QString::fromLatin1(SettingsOrganization),
                       QString::fromLatin1(SettingsApplication));
    const QString lastFileName = settings.value(QStringLiteral("LastFileName"),
                                                QStringLiteral("/untitled.txt"))
                                         .toString();
    const QString fileName = QFileDialog::getSaveFileName(this, tr("Save data..."), lastFileName,
                                                          QStringLiteral("data (*.txt)"));
    if (fileName.isEmpty())
        return;
    settings.setValue(QStringLiteral("LastFileName"), fileName);

    // Written aside and put in place only when complete: a failed save
    // never leaves an existing file truncated. Where the folder takes no new
    // file but the file itself may be written, it is written in place, as a
    // plain save would.
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (file.open(QIODevice::WriteOnly)) {
        QByteArray text("Time\tTemperature\r\n"
                        "hh:mm:ss\tK\r\n");
        bool written = true;
        if (m_temperatureGraph) {
            // A month of points is tens of megabytes: the lines go out in
            // chunks, each number written as the text stream would write it.
            constexpr qsizetype ChunkBytes = 1 << 16;
            constexpr qsizetype LineBytes = 8 + 1 + SignificantDigits::MaxLength + 2;
            LocalTimeOfDay timeOfDay;
            text.reserve(ChunkBytes + LineBytes);
            for (const QPointF &point : m_temperatureGraph->points()) {
                const qsizetype at = text.size();
                text.resize(at + LineBytes);
                char *line = text.data() + at;
                timeOfDay.format(qint64(point.x()), line);
                line[8] = '\t';
                char *end = line + 9 + SignificantDigits::write(point.y(), line + 9);
                *end++ = '\r';
                *end++ = '\n';
                text.resize(end - text.constData());
                if (text.size() >= ChunkBytes) {
                    written = written && file.write(text) == text.size();
                    text.resize(0);
                }
            }
        }
        written = written && file.write(text) == text.size();
        if (written && file.commit())
            return;
    }
    QMessageBox::warning(this, tr("Save data..."),
                         tr("The data could not be saved to %1:\n%2")
                                 .arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

void MainWindow::chartContextMenuRequest(const QPoint &pos)
{
    qCDebug(lcWindow).noquote() << "MainWindow::chartContextMenuRequest";
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(tr("Clear")), &QAction::triggered, this, &MainWindow::deleteMeasureData);
    connect(menu->addAction(tr("Save data")), &QAction::triggered, this, &MainWindow::saveData);
    menu->popup(ui->chTemperature->mapToGlobal(pos));
}

void MainWindow::updateControlUnitList()
{
    m_controlUnits->update();
}

void MainWindow::cbTcpIpAddress_activated(int index)
{
    m_controlUnits->activate(index);
}

void MainWindow::setConnectedState(bool connected)
{
    // The box shows the module's state again after the next poll.
    if (m_tempDriver)
        m_tempDriver->connected()->writeSync(connected, nullptr, WriteTries);
}

void MainWindow::showActions(bool visible)
{
    const Qt::ItemFlags flags = visible ? (Qt::ItemIsSelectable | Qt::ItemIsEnabled)
                                        : Qt::ItemFlags();
    for (int row = 0; row < ui->lwActions->count(); ++row)
        ui->lwActions->item(row)->setFlags(flags);
}
