#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "commondriver.h"
#include "controlunitaddress.h"
#include "controlunitdiscovery.h"
#include "cudid.h"
#include "cutcpsocketiointerface.h"
#include "tempdriverm0.h"

#include <QApplication>
#include <QChart>
#include <QDateTimeAxis>
#include <QDebug>
#include <QInputDialog>
#include <QLineSeries>
#include <QSettings>
#include <QTimer>
#include <QValueAxis>

namespace {
const char SettingsOrganization[] = "Tarnvel";
const char SettingsApplication[] = "Oxbellow";

// The two command entries that follow the units in the address box; the
// box reacts to any entry whose text contains "Update" or "Manual".
const char UpdateEntry[] = "Update...";
const char ManualEntry[] = "Manual...";

// Only a temperature module of this model can be shown and plotted.
const char TemperatureModuleType[] = "KM6TDM0";
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainWindow)
    , m_tcpInterface(new cuTcpSocketIOInterface(this))
    , m_pollTimer(new QTimer(this))
{
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    qDebug().noquote() << "MainWindow::MainWindow";

    ui->setupUi(this);
    connect(ui->stackedWidget, &QStackedWidget::currentChanged, this,
            &MainWindow::stackedWidget_currentChanged);
    connect(ui->cbTcpIpAddress, &QComboBox::activated, this, &MainWindow::cbTcpIpAddress_activated);

    QSettings settings(QString::fromLatin1(SettingsOrganization),
                       QString::fromLatin1(SettingsApplication));
    m_tcpAddress = settings.value(QStringLiteral("TcpAddress"), QString()).toString();
    ui->sbDeviceAddress->setValue(settings.value(QStringLiteral("DeviceAddress"), 0).toInt());

    setWindowState(Qt::WindowMaximized);

    updateControlUnitList();
    for (int index = 0; index < ui->cbTcpIpAddress->count(); ++index) {
        if (ui->cbTcpIpAddress->itemText(index) == m_tcpAddress) {
            ui->cbTcpIpAddress->setCurrentIndex(index);
            break;
        }
    }

    // Leaving page 2 runs the page handler, which leaves the timer stopped.
    ui->stackedWidget->setCurrentIndex(0);

    m_pollTimer->setSingleShot(true);
    m_pollTimer->setInterval(PollIntervalMs);

    connect(ui->pbInitialize, &QPushButton::clicked, this, &MainWindow::initialize);
}

MainWindow::~MainWindow()
{
    qDebug().noquote() << "MainWindow::~MainWindow";
    delete ui;
}

void MainWindow::initialize()
{
    qDebug().noquote() << "MainWindow::on_pbInitialize_clicked";

    // Identifies whatever module sits at the address before a driver that
    // knows its commands is chosen.
    CommonDriver identification;
    identification.setIOInterface(m_tcpInterface);

    const QString address = ControlUnitAddress::normalized(ui->cbTcpIpAddress->currentText());
    qDebug().noquote() << address;
    m_tcpInterface->setHostAddress(ControlUnitAddress::parseAddress(address));
    qDebug() << m_tcpInterface->hostAddress();
    m_tcpInterface->setPort(ControlUnitPort);
    identification.setAddress(quint8(ui->sbDeviceAddress->value()));

    if (!m_chartSetUp)
        setUpChart();

    if (!identification.getDeviceInfo()) {
        ui->lbStatus->setText(QStringLiteral("Status: Error at getDeviceInfo function"));
        showActions(false);
        return;
    }

    const QString deviceType = identification.deviceType()->value();
    ui->lbStatus->setText(QStringLiteral("Status: Device %1 inited<br>Modification: %2<br>"
                                         "Hardware: %3<br>Firmware: %4<br>Description: %5<br>"
                                         "DeviceId: %6")
                                  .arg(deviceType)
                                  .arg(identification.modification()->value())
                                  .arg(identification.hardwareVersion()->value())
                                  .arg(identification.firmwareVersion()->value())
                                  .arg(identification.description()->value())
                                  .arg(identification.udid()->value().toString()));

    if (!deviceType.contains(QLatin1String(TemperatureModuleType))) {
        showActions(false);
        return;
    }

    // The old driver may be inside a wait further up the stack; it goes
    // once control is back in the main event loop.
    if (m_tempDriver) {
        m_tempDriver->deleteLater();
        m_tempDriver = nullptr;
    }
    showActions(true);
    m_tempDriver = new TempDriverM0(this);
    m_tempDriver->setIOInterface(m_tcpInterface);
    m_tempDriver->setAddress(identification.address());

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
    ui->chTemperature->setRenderHint(QPainter::Antialiasing);
    QChart *chart = ui->chTemperature->chart();

    const QColor base = QApplication::palette().color(QPalette::Base);
    const bool darkBase = base.redF() + base.greenF() + base.blueF() < 1.5;
    chart->setTheme(darkBase ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart->setDropShadowEnabled(false);
    chart->legend()->hide();
    ui->chTemperature->setContextMenuPolicy(Qt::CustomContextMenu);

    auto *series = new QLineSeries(chart);
    chart->addSeries(series);

    auto *timeAxis = new QDateTimeAxis(chart);
    timeAxis->setTickCount(10);
    timeAxis->setFormat(QStringLiteral("hh:mm:ss"));
    timeAxis->setTitleText(QStringLiteral("Time"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    series->attachAxis(timeAxis);

    auto *valueAxis = new QValueAxis(chart);
    valueAxis->setLabelFormat(QStringLiteral("%g"));
    valueAxis->setTitleText(QStringLiteral("Temperature, [K]"));
    chart->addAxis(valueAxis, Qt::AlignLeft);
    series->attachAxis(valueAxis);

    m_graphRange = QRectF();
    m_chartSetUp = true;
}

void MainWindow::stackedWidget_currentChanged(int arg1)
{
    Q_UNUSED(arg1);
    // A poll belongs to the page that was shown; none may outlive it.
    m_pollTimer->stop();
    QObject::disconnect(m_pollTimer, nullptr, nullptr, nullptr);
}

void MainWindow::updateControlUnitList()
{
    // The search takes a moment; the disabled window is drawn first, and no
    // second search or initialisation can start meanwhile.
    setEnabled(false);
    QCoreApplication::processEvents();

    ui->cbTcpIpAddress->clear();
    ui->cbTcpIpAddress->addItems(ControlUnitDiscovery::availableControlUnits());
    ui->cbTcpIpAddress->addItem(QString::fromLatin1(UpdateEntry));
    ui->cbTcpIpAddress->addItem(QString::fromLatin1(ManualEntry));

    setEnabled(true);
}

void MainWindow::cbTcpIpAddress_activated(int index)
{
    const QString text = ui->cbTcpIpAddress->itemText(index);
    if (text.contains(QLatin1String("Update"))) {
        updateControlUnitList();
        ui->cbTcpIpAddress->setCurrentIndex(0);
        return;
    }
    if (!text.contains(QLatin1String("Manual")))
        return;

    const QString initial = QSettings(QString::fromLatin1(SettingsOrganization),
                                      QString::fromLatin1(SettingsApplication))
                                    .value(QStringLiteral("TcpIpAddress"),
                                           QStringLiteral("127.000.000.001"))
                                    .toString();
    bool accepted = false;
    const QString typed = QInputDialog::getText(this, tr("TcpIp Addresss..."),
                                                tr("Enter TcpIp Address manualy"),
                                                QLineEdit::Normal, initial, &accepted);
    if (!accepted || typed.isEmpty())
        return;

    updateControlUnitList();
    const int existing = ui->cbTcpIpAddress->findText(typed,
                                                      Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (existing >= 0) {
        ui->cbTcpIpAddress->setCurrentIndex(existing);
    } else {
        ui->cbTcpIpAddress->insertItem(0, typed);
        ui->cbTcpIpAddress->setCurrentIndex(0);
    }
}

void MainWindow::showActions(bool visible)
{
    const Qt::ItemFlags flags = visible ? (Qt::ItemIsSelectable | Qt::ItemIsEnabled)
                                        : Qt::ItemFlags();
    for (int row = 0; row < ui->lwActions->count(); ++row)
        ui->lwActions->item(row)->setFlags(flags);
}
