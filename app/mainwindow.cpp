#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "cutcpsocketiointerface.h"

#include <QDebug>
#include <QSettings>
#include <QTimer>

namespace {
const char SettingsOrganization[] = "Tarnvel";
const char SettingsApplication[] = "Oxbellow";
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

    QSettings settings(QString::fromLatin1(SettingsOrganization),
                       QString::fromLatin1(SettingsApplication));
    m_tcpAddress = settings.value(QStringLiteral("TcpAddress"), QString()).toString();
    ui->sbDeviceAddress->setValue(settings.value(QStringLiteral("DeviceAddress"), 0).toInt());

    setWindowState(Qt::WindowMaximized);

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

void MainWindow::showActions(bool visible)
{
    const Qt::ItemFlags flags = visible ? (Qt::ItemIsSelectable | Qt::ItemIsEnabled)
                                        : Qt::ItemFlags();
    for (int row = 0; row < ui->lwActions->count(); ++row)
        ui->lwActions->item(row)->setFlags(flags);
}
