#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "controlunitdiscovery.h"
#include "cutcpsocketiointerface.h"

#include <QDebug>
#include <QInputDialog>
#include <QSettings>
#include <QTimer>

namespace {
const char SettingsOrganization[] = "Tarnvel";
const char SettingsApplication[] = "Oxbellow";

// The two command entries that follow the units in the address box; the
// box reacts to any entry whose text contains "Update" or "Manual".
const char UpdateEntry[] = "Update...";
const char ManualEntry[] = "Manual...";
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
}

MainWindow::~MainWindow()
{
    qDebug().noquote() << "MainWindow::~MainWindow";
    delete ui;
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
