/*
 * Connects to a control unit over TCP or to an RS-485 line, scans it for modules and shows one
 * tree row and one page for each module it can drive. Connecting closes the old link, opens the
 * new one and starts a scan; the scan's end reconciles pages and rows by bus address and sets the
 * pollers going again. Transport and queue are shared by the scan and the pages, so both must
 * outlive these. Closing the window, reconnecting and loading firmware on the line in use first
 * ask about running procedures.
 */
#include "cratewindow.h"

#include "controlunitaddress.h"
#include "controlunitlist.h"
#include "cratesettings.h"
#include "curs485iointerface.h"
#include "cutcpsocketiointerface.h"
#include "exchangequeue.h"
#include "firmwarepanel.h"
#include "gpiomap.h"
#include "modulekind.h"
#include "modulepage.h"
#include "modulepoller.h"
#include "polljournal.h"
#include "recyclepanel.h"
#include "relaypanel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// These values are the item data of the link box and are saved under "Link", so renumbering them
// changes what a stored choice means.
enum LinkKind { TcpLink, SerialLink };
} // namespace

CrateWindow::CrateWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_tree(new QTreeWidget)
    , m_pageStack(new QStackedWidget)
    , m_placeholder(new QLabel(tr("Choose a control unit or a serial line and connect.")))
    , m_scanProgress(new QProgressBar)
    , m_cancelButton(new QPushButton(tr("Cancel")))
    , m_journalFolder(PollJournal::defaultFolder())
{
    setWindowTitle(tr("thermivex crate"));

    m_tree->setColumnCount(ColumnCount);
    m_tree->setHeaderLabels({tr("Address"), tr("Name"), tr("Kind"), tr("Type"), tr("Modification"),
                             tr("Hardware"), tr("Firmware"), tr("UDID"), tr("State")});
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The page follows the current row: the code that fills the tree only sets the current item
    // and leaves the switch to showPage.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &CrateWindow::showPage);

    m_placeholder->setAlignment(Qt::AlignCenter);
    m_pageStack->addWidget(m_placeholder);

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(m_tree);
    splitter->addWidget(m_pageStack);
    splitter->setStretchFactor(1, 1);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(createLinkBar());
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    m_scanProgress->setMaximumWidth(200);
    m_scanProgress->hide();
    m_cancelButton->hide();
    statusBar()->addPermanentWidget(m_scanProgress);
    statusBar()->addPermanentWidget(m_cancelButton);

    // An empty path means there is no site file to load. A file that fails to load costs only a
    // message, and the window works on without it.
    if (const QString path = SiteFile::defaultPath(); !path.isEmpty() && !m_site.load(path))
        statusBar()->showMessage(m_site.errorString());
}

// The order of the teardown matters: recycles are aborted while all pages exist, then the scan and
// the pages are deleted, and the transport goes last.
CrateWindow::~CrateWindow()
{
    rememberChoices();
    // A recycle puts back the SSPD modules of other pages as it ends: all
    // end before the first page goes.
    for (ModulePage *page : std::as_const(m_pages)) {
        if (page->recycle())
            page->recycle()->abort();
    }
    // The drivers of the scan and the pages use the transport: they go first.
    delete m_scan;
    qDeleteAll(m_pages);
    m_pages.clear();
    m_transport.reset();
}

// Builds the row of connection controls and fills it from the saved settings. The constructor
// calls it once, and the other methods read the link's parameters straight from these widgets.
QWidget *CrateWindow::createLinkBar()
{
    const CrateSettings settings;
    m_linkKind = new QComboBox;
    m_linkKind->setObjectName(QStringLiteral("linkKind"));
    m_linkKind->addItem(tr("Control unit"), TcpLink);
    m_linkKind->addItem(tr("RS-485 line"), SerialLink);

    m_unitBox = new QComboBox;
    m_unitBox->setObjectName(QStringLiteral("unit"));
    m_unitBox->setMinimumContentsLength(16);
    m_units = new ControlUnitList(m_unitBox);
    m_units->setManualInitialText(
            settings.value(QStringLiteral("Unit"), QStringLiteral("127.000.000.001")).toString());
    // activated comes only from a choice by the user, so the selections made in code do not run
    // the list's special entries.
    connect(m_unitBox, &QComboBox::activated, m_units, &ControlUnitList::activate);

    m_serialPort = new QComboBox;
    m_serialPort->setObjectName(QStringLiteral("serialPort"));
    m_serialPort->setEditable(true);
    m_serialPort->setMinimumContentsLength(16);
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
        m_serialPort->addItem(port.systemLocation());
    // The box is editable, so a remembered port is shown even when it is not among the ports found
    // now.
    m_serialPort->setCurrentText(settings.value(QStringLiteral("SerialPort")).toString());
    m_gpioDevice = new QLineEdit(
            settings.value(QStringLiteral("GpioDevice"), QLatin1String(GpioMap::DefaultDevicePath))
                    .toString());
    m_gpioDevice->setObjectName(QStringLiteral("gpioDevice"));
    m_gpioDevice->setToolTip(tr("The device of the transceiver's direction line; \"%1\" for an "
                                "adapter that switches by itself")
                                     .arg(QLatin1String(GpioMap::NoDirectionLine)));

    m_connectButton = new QPushButton(tr("Connect"));
    m_connectButton->setObjectName(QStringLiteral("connect"));
    m_rescanButton = new QPushButton(tr("Scan again"));
    m_rescanButton->setObjectName(QStringLiteral("rescan"));
    m_rescanButton->setEnabled(false);
    // connectToUnit is overloaded; the empty qOverload picks the one that takes its parameters
    // from the widgets.
    connect(m_connectButton, &QPushButton::clicked, this, qOverload<>(&CrateWindow::connectToUnit));
    connect(m_rescanButton, &QPushButton::clicked, this, &CrateWindow::rescan);
    m_firmwareButton = new QPushButton(tr("Firmware..."));
    m_firmwareButton->setObjectName(QStringLiteral("firmware"));
    m_firmwareButton->setToolTip(tr("Load a module's firmware over an RS-485 line"));
    connect(m_firmwareButton, &QPushButton::clicked, this, &CrateWindow::showFirmwarePanel);

    auto *bar = new QWidget;
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_linkKind);
    layout->addWidget(m_unitBox, 1);
    auto *portLabel = new QLabel(tr("Port"));
    auto *gpioLabel = new QLabel(tr("GPIO"));
    layout->addWidget(portLabel);
    layout->addWidget(m_serialPort, 1);
    layout->addWidget(gpioLabel);
    layout->addWidget(m_gpioDevice);
    layout->addWidget(m_connectButton);
    layout->addWidget(m_rescanButton);
    layout->addWidget(m_firmwareButton);

    // Captures by value because it outlives this function: the two label pointers are locals, and
    // a capture by reference would dangle at the next change of kind.
    const auto showKind = [=](int index) {
        const bool serial = m_linkKind->itemData(index).toInt() == SerialLink;
        m_unitBox->setVisible(!serial);
        for (QWidget *widget :
             {static_cast<QWidget *>(portLabel), static_cast<QWidget *>(m_serialPort),
              static_cast<QWidget *>(gpioLabel), static_cast<QWidget *>(m_gpioDevice)}) {
            widget->setVisible(serial);
        }
    };
    connect(m_linkKind, &QComboBox::currentIndexChanged, this, showKind);
    // findData gives -1 for a stored value that matches no entry; qMax turns that into 0, the
    // control unit.
    m_linkKind->setCurrentIndex(
            qMax(0, m_linkKind->findData(settings.value(QStringLiteral("Link"), TcpLink))));
    // currentIndexChanged is not sent when the restored index is the one already set, so the first
    // arrangement is made by hand.
    showKind(m_linkKind->currentIndex());

    // As the first window does, the search runs at start: the window is
    // drawn disabled meanwhile.
    m_units->update();
    m_units->select(settings.value(QStringLiteral("Unit")).toString());
    return bar;
}

// Takes the bounds in either order: 20 and 5 give 5 to 20. A running scan keeps its own range; the
// new one holds from the next full scan.
void CrateWindow::setScanRange(quint8 first, quint8 last)
{
    m_firstAddress = qMin(first, last);
    m_lastAddress = qMax(first, last);
}

// Gives what the widgets say now. connectToUnit keeps a copy in m_linkName, so the name of an open
// link does not change when the user picks something else.
QString CrateWindow::unitName() const
{
    if (m_linkKind->currentData().toInt() == SerialLink)
        return m_serialPort->currentText();
    return m_unitBox->currentText();
}

void CrateWindow::rememberChoices() const
{
    CrateSettings settings;
    settings.setValue(QStringLiteral("Link"), m_linkKind->currentData());
    const QString unit = m_unitBox->currentText();
    // The unit box also holds entries that are commands, known by these words in their text. With
    // one of them current, the unit saved earlier stays.
    if (!unit.contains(QLatin1String("Update")) && !unit.contains(QLatin1String("Manual")))
        settings.setValue(QStringLiteral("Unit"), unit);
    settings.setValue(QStringLiteral("SerialPort"), m_serialPort->currentText());
    settings.setValue(QStringLiteral("GpioDevice"), m_gpioDevice->text());
}

// Expects the previous link to be closed. m_transport and m_queue are set only on success; on
// failure both stay as they were and error holds the message.
bool CrateWindow::openLink(QString *error)
{
    if (m_linkKind->currentData().toInt() == TcpLink) {
        const QString address = ControlUnitAddress::normalized(m_unitBox->currentText());
        const QHostAddress host = ControlUnitAddress::parseAddress(address);
        if (host.isNull()) {
            *error = tr("\"%1\" is no control unit's address").arg(m_unitBox->currentText());
            return false;
        }
        auto tcp = std::make_unique<cuTcpSocketIOInterface>();
        tcp->setHostAddress(host);
        tcp->setPort(cuTcpSocketIOInterface::DefaultPort);
        m_transport = std::move(tcp);
        // Requests to different addresses may overlap here, so turns are taken for each address
        // apart, and rescan can start without waiting for one.
        m_queue = new ExchangeQueue(ExchangeQueue::PerAddress, this);
        return true;
    }
    QString reason;
    // The direction line is settled before the port is opened, so a refusal here leaves the port
    // untouched.
    if (!GpioMap::chooseDevice(m_gpioDevice->text().trimmed(), GpioMap::DefaultDeviceOffset,
                               &reason)) {
        *error = tr("The RS-485 direction line cannot be switched: %1").arg(reason);
        return false;
    }
    auto rs485 = std::make_unique<cuRs485IOInterface>();
    rs485->setPortName(m_serialPort->currentText());
    // A port that does not open is dropped with the local pointer, and the window stays without a
    // link.
    if (!rs485->open()) {
        *error = tr("The serial port %1 cannot be opened").arg(m_serialPort->currentText());
        return false;
    }
    m_transport = std::move(rs485);
    // A half-duplex line carries one exchange at a time.
    m_queue = new ExchangeQueue(ExchangeQueue::WholeLine, this);
    return true;
}

// Lets go of the link and empties the list. The window can open another link at once, while the
// old transport and queue live on until the last retired page is destroyed.
void CrateWindow::closeLink()
{
    if (m_scan) {
        // A scan of the link being closed lists nothing.
        disconnect(m_scan, nullptr, this, nullptr);
        m_scan->cancel();
        // Deletion is deferred, and queued ahead of that of the transport the scan works on.
        m_scan->deleteLater();
        m_scan = nullptr;
    }
    // The finished signal was just disconnected, so scanFinishedByScan will not clear this, and
    // rescan would refuse to start on the next link.
    m_scanning = false;
    // A retired page may still be inside a wait on the transport, and its
    // driver uses the transport to the end: the transport and the queue go
    // once the last of them has.
    // The port itself is let go at once: the next link, or a firmware
    // load, may open it again now.
    if (auto *rs485 = qobject_cast<cuRs485IOInterface *>(m_transport.get()))
        rs485->close();
    // The window gives up ownership here. m_transport is null from now on, which rescan and the
    // firmware slots take as no open link.
    QObject *transport = m_transport.release();
    QObject *queue = m_queue;
    m_queue = nullptr;
    // Shared by the handlers of all pages. With three pages it goes 2, 1, 0 as they are destroyed,
    // and the handler that reaches 0 lets transport and queue go.
    auto remaining = std::make_shared<int>(int(m_pages.size()));
    const auto lastGone = [transport, queue] {
        if (transport)
            transport->deleteLater();
        if (queue)
            queue->deleteLater();
    };
    for (ModulePage *page : std::as_const(m_pages)) {
        // The transport is the context, so the count does not depend on the window. destroyed is
        // sent from a base class destructor, when the members of ModulePage itself are already
        // gone.
        connect(page, &QObject::destroyed, transport ? transport : this, [remaining, lastGone] {
            if (--*remaining == 0)
                lastGone();
        });
        page->retire();
    }
    // Without pages no destroyed signal will come, so the transport and the queue are let go
    // directly.
    if (m_pages.isEmpty())
        lastGone();
    m_pages.clear();
    // The tree owns the items and deletes them in clear(), so the pointers to them are dropped
    // first.
    m_items.clear();
    m_tree->clear();
    // The first scan of the next link then lists its modules without marking them as new.
    m_scannedBefore = false;
}

void CrateWindow::connectToUnit()
{
    // Asked before anything is touched: a refusal leaves the present link, its pages and its list
    // as they are.
    if (!endProcedures(tr("Connecting anew")))
        return;
    closeLink();
    rememberChoices();
    QString error;
    if (!openLink(&error)) {
        statusBar()->showMessage(error);
        return;
    }
    // Fixed for the life of the link: the journals, the site file lookup and the messages use this
    // name.
    m_linkName = unitName();
    m_rescanButton->setEnabled(true);
    rescan();
}

void CrateWindow::connectToUnit(const QString &address)
{
    m_linkKind->setCurrentIndex(m_linkKind->findData(TcpLink));
    // An address the search did not find is put at the top of the list and made current, so that
    // openLink reads it from the box like any other.
    if (!m_units->select(address)) {
        m_unitBox->insertItem(0, address);
        m_unitBox->setCurrentIndex(0);
    }
    connectToUnit();
}

void CrateWindow::connectToLine(const QString &serialPort, const QString &gpioDevice)
{
    m_linkKind->setCurrentIndex(m_linkKind->findData(SerialLink));
    m_serialPort->setCurrentText(serialPort);
    m_gpioDevice->setText(gpioDevice);
    connectToUnit();
}

// The panel is made on first use and kept. Port and direction line are copied from the link bar
// only then, while the address follows the current row at each call.
void CrateWindow::showFirmwarePanel()
{
    if (!m_firmware) {
        m_firmware = new FirmwarePanel(this);
        // With a parent alone the panel would be drawn inside this window; the flag makes it a
        // window of its own that is still deleted with its parent.
        m_firmware->setWindowFlag(Qt::Window);
        m_firmware->setWindowTitle(tr("Firmware - thermivex-crate"));
        m_firmware->setSerialPort(m_serialPort->currentText());
        m_firmware->setGpioDevice(m_gpioDevice->text().trimmed());
        connect(m_firmware, &FirmwarePanel::loadStarting, this, &CrateWindow::firmwareLoadStarting);
        connect(m_firmware, &FirmwarePanel::loadEnded, this, &CrateWindow::firmwareLoadEnded);
    }
    // The module shown is the likely one.
    if (const QTreeWidgetItem *item = m_tree->currentItem())
        m_firmware->setAddress(quint8(item->data(AddressColumn, Qt::DisplayRole).toInt()));
    m_firmware->show();
    m_firmware->raise();
    m_firmware->activateWindow();
}

// A load on another port, or with no serial link open, needs nothing from this window. On the port
// in use the link is closed, or the load is refused if the user keeps what runs.
void CrateWindow::firmwareLoadStarting(const QString &serialPort)
{
    // The loader needs the port to itself: a link of this window on it is
    // closed for the load and opened again afterwards.
    m_reopenAfterLoad = m_transport && m_linkKind->currentData().toInt() == SerialLink
                        && m_serialPort->currentText() == serialPort;
    if (m_reopenAfterLoad && !endProcedures(tr("Loading firmware on %1").arg(serialPort))) {
        // Cleared so that firmwareLoadEnded does not reconnect a link that was never closed.
        m_reopenAfterLoad = false;
        m_firmware->refuseLoad(
                tr("what runs on %1 goes on. Load once it has ended.").arg(serialPort));
        return;
    }
    if (m_reopenAfterLoad) {
        closeLink();
        m_rescanButton->setEnabled(false);
        statusBar()->showMessage(tr("%1 is closed while the firmware loads").arg(serialPort));
    }
}

// A link closed for the load is opened again whether the load succeeded or not. Otherwise only a
// success matters, and just the loaded address is scanned on the link that stayed open.
void CrateWindow::firmwareLoadEnded(bool succeeded, quint8 address)
{
    if (m_reopenAfterLoad) {
        m_reopenAfterLoad = false;
        // The whole line, with the module in its new firmware.
        m_loadedAddress = address;
        connectToUnit();
        return;
    }
    if (succeeded && m_transport) {
        // scanFinishedByScan uses this to show the module's state in the firmware panel, then
        // clears it.
        m_loadedAddress = address;
        rescanAddress(address);
    }
}

void CrateWindow::rescanAddress(quint8 address)
{
    if (!m_transport || m_scanning)
        return;
    // Holds for one scan: rescan takes it and resets it.
    m_onlyAddress = address;
    rescan();
}

// Starts a scan of the set range, or of the one address rescanAddress left. Does nothing without a
// link or during a scan. The pollers stopped here are started again in scanFinishedByScan.
void CrateWindow::rescan()
{
    if (!m_transport || m_scanning)
        return;
    m_scanning = true;
    // The scan has the line to itself.
    for (ModulePage *page : std::as_const(m_pages))
        page->poller()->stop();
    // One scan object serves the whole link and is deleted in closeLink. Connecting only when it
    // is made keeps a repeated scan from being handled twice.
    if (!m_scan) {
        m_scan = new CrateScan(m_transport.get(), this);
        connect(m_scan, &CrateScan::progress, this, [this](int done, int total) {
            m_scanProgress->setRange(0, total);
            m_scanProgress->setValue(done);
        });
        connect(m_scan, &CrateScan::finished, this, &CrateWindow::scanFinishedByScan);
        connect(m_cancelButton, &QPushButton::clicked, m_scan, &CrateScan::cancel);
    }
    // The range is kept apart from the set one because the end of the scan must judge by what was
    // asked. For address 7 alone both bounds are 7, and no other module can be taken for gone.
    m_scanFirst = m_onlyAddress ? *m_onlyAddress : m_firstAddress;
    m_scanLast = m_onlyAddress ? *m_onlyAddress : m_lastAddress;
    m_onlyAddress.reset();
    m_scan->setRange(quint8(m_scanFirst), quint8(m_scanLast));
    m_scan->setAnswerTimeout(m_scanAnswerTimeout);
    m_scanProgress->setValue(0);
    m_scanProgress->show();
    m_cancelButton->show();
    m_connectButton->setEnabled(false);
    m_rescanButton->setEnabled(false);
    statusBar()->showMessage(tr("Scanning %1...").arg(m_linkName));
    // A stopped poll may still wait for its answer. On a line that takes
    // turns as a whole, the scan starts in a turn of its own, after it, and
    // keeps the turn to its end; elsewhere its requests meet no other
    // request to the address they go to, and it starts at once.
    if (m_queue->sharing() == ExchangeQueue::WholeLine)
        m_queue->take(0, m_scan, [scan = m_scan] { scan->start(); });
    else
        m_scan->start();
}

// Compares the answers with the list. Known modules are struck from found as they are matched, so
// what is left in it afterwards needs a new page.
void CrateWindow::scanFinishedByScan()
{
    m_scanProgress->hide();
    m_cancelButton->hide();
    m_connectButton->setEnabled(true);
    m_rescanButton->setEnabled(true);
    m_scanning = false;
    // Given back before any poller is started, as their exchanges need the line.
    if (m_queue->sharing() == ExchangeQueue::WholeLine)
        m_queue->release(0);

    QHash<quint8, CrateScan::Module> found;
    for (const CrateScan::Module &module : m_scan->results()) {
        if (module.answered)
            found.insert(module.address, module);
    }
    // A cancelled scan has fewer results than addresses: for 1 to 32 a full scan gives 32, and one
    // stopped after 10 gives 10.
    const bool complete = m_scan->results().size() == m_scanLast - m_scanFirst + 1;

    // Modules listed before: still there, replaced by another, or gone.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        ModulePage *page = it.value();
        const quint8 address = it.key();
        QTreeWidgetItem *item = m_items.value(address);
        const auto now = found.constFind(address);
        // Results run from the first address on. With 10 results from address 1, address 10 was
        // asked (9 < 10) and address 11 was not (10 < 10 fails).
        const bool asked = address >= m_scanFirst
                           && address - m_scanFirst < m_scan->results().size();
        if (now != found.constEnd() && now->isSameAs(page->module())) {
            // New firmware, say, in the same module.
            item->setText(HardwareColumn, now->identity.hardwareVersion);
            item->setText(FirmwareColumn, now->identity.firmwareVersion);
            // Left in found, the module would get a second page and row below.
            found.erase(now);
            item->setText(StateColumn, QString());
            page->poller()->start();
        } else if (now != found.constEnd()) {
            // Another module in the slot: its page is made below. Out of
            // the list before its item goes, which may make another current.
            it = m_pages.erase(it);
            m_items.remove(address);
            page->retire();
            delete item;
            continue;
        } else if (asked) {
            // The page and its row stay, with the poller stopped. If the same module answers a
            // later scan, the first branch clears the mark and polls it again.
            item->setText(StateColumn, tr("gone"));
        } else {
            // A cancelled scan did not reach it: it goes on as it was.
            page->poller()->start();
        }
        ++it;
    }

    // Modules not listed before.
    const QString unit = SiteFile::unitName(m_linkName);
    for (const CrateScan::Module &module : std::as_const(found)) {
        auto table = DriverTable::create(module.kind);
        // A module whose kind has no driver table is not listed, though it answered.
        if (!table)
            continue;
        // Transport, address and site data are set before the page gets the table, so the page
        // starts with a driver ready for use.
        table->driver()->setIOInterface(m_transport.get());
        table->driver()->setAddress(module.address);
        if (const SiteFile::Module *site = m_site.module(unit, module.address))
            table->setSite(*site);
        // Read now, because the next line moves the table into the page.
        const QString name = table->site().name;
        auto *page = new ModulePage(module, std::move(table), m_queue, m_linkName, m_journalFolder);
        m_pageStack->addWidget(page);
        // Entered before the row can become current, since showPage finds the page by this key.
        m_pages.insert(module.address, page);

        auto *item = new QTreeWidgetItem;
        const ModuleIdentity &identity = module.identity;
        // Stored as a number, not as text, so that sorting puts 2 before 10.
        item->setData(AddressColumn, Qt::DisplayRole, module.address);
        item->setText(NameColumn, name);
        const ModuleKind::Description *kind = ModuleKind::find(module.kind);
        item->setText(KindColumn, kind ? kind->title : module.kind);
        item->setText(TypeColumn, identity.deviceType);
        item->setText(ModificationColumn, identity.modification);
        item->setText(HardwareColumn, identity.hardwareVersion);
        item->setText(FirmwareColumn, identity.firmwareVersion);
        item->setText(UdidColumn, identity.udid.toString());
        // Nothing is new in the first scan of a link; later, a module keeps the mark until a scan
        // finds it again.
        item->setText(StateColumn, m_scannedBefore ? tr("new") : QString());
        m_items.insert(module.address, item);
        m_tree->addTopLevelItem(item);
    }
    m_tree->sortItems(AddressColumn, Qt::AscendingOrder);
    // A row already current is kept, so a rescan does not take the user away from the page in
    // view.
    if (!m_tree->currentItem() && m_tree->topLevelItemCount() > 0)
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    m_scannedBefore = true;

    const int count = int(m_pages.size());
    const QString modules = count == 1 ? tr("1 module") : tr("%1 modules").arg(count);
    statusBar()->showMessage(complete ? tr("%1 on %2").arg(modules, m_linkName)
                                      : tr("Scan cancelled"));
    // Runs after every change to the pages, because the recycle panels hold plain pointers to the
    // drivers and must not keep those of a retired page.
    offerSspdModules();
    if (m_loadedAddress && m_firmware) {
        // Starts with the address alone, so a module the scan has no result for is still reported
        // to the panel, just without an answer.
        CrateScan::Module loaded;
        loaded.address = *m_loadedAddress;
        for (const CrateScan::Module &module : m_scan->results()) {
            if (module.address == loaded.address)
                loaded = module;
        }
        m_firmware->showModule(loaded);
    }
    m_loadedAddress.reset();
    emit scanFinished();
}

// Hands each recycle panel the SSPD modules of the whole link, in address order, not only those of
// its own page. The drivers still belong to their pages.
void CrateWindow::offerSspdModules()
{
    QList<RecyclePanel::SspdModule> modules;
    for (const ModulePage *page : std::as_const(m_pages)) {
        const QString kind = page->table()->kind();
        if (kind == QLatin1String("sspdm0") || kind == QLatin1String("sspdm1"))
            modules.append(
                    {page->module().address, page->table()->site().name, page->table()->driver()});
    }
    std::sort(modules.begin(), modules.end(),
              [](const auto &a, const auto &b) { return a.address < b.address; });
    for (ModulePage *page : std::as_const(m_pages)) {
        if (page->recycle())
            page->recycle()->setSspdModules(modules);
    }
}

// Returns true when nothing is running or left undone, or when the user agrees to end it; the
// caller may then close the link. On false nothing has been changed. action begins the question's
// sentence.
bool CrateWindow::endProcedures(const QString &action)
{
    QStringList recycles;
    QStringList timed;
    QStringList undone;
    for (ModulePage *page : std::as_const(m_pages)) {
        const QString name = page->table()->site().name.isEmpty()
                                     ? tr("bus address %1").arg(page->module().address)
                                     : page->table()->site().name;
        if (page->recycle() && page->recycle()->isRunning())
            recycles.append(name);
        if (page->relays() && page->relays()->isTiming())
            timed.append(name);
        // Checked apart from isRunning, as a recycle that has ended can still have steps the
        // modules did not take.
        if (const QStringList left = page->recycle() ? page->recycle()->undone() : QStringList();
            !left.isEmpty()) {
            undone.append(tr("The last recycle on %1 has left what the modules have not taken "
                             "yet: %2. It is tried again only while the link is open: it is "
                             "given up, and must then be done by hand.")
                                  .arg(name, left.join(tr("; "))));
        }
    }
    if (recycles.isEmpty() && timed.isEmpty() && undone.isEmpty())
        return true;
    QStringList what;
    if (!recycles.isEmpty())
        what << tr("A recycle runs on %1: it is aborted, its relays go back on and the SSPD "
                   "modules get their flag 1 back.")
                        .arg(recycles.join(tr(", ")));
    what << undone;
    if (!timed.isEmpty())
        what << tr("A relay of %1 is switched off on a timer: the timing ends and the relay "
                   "goes back on.")
                        .arg(timed.join(tr(", ")));
    const auto answer = QMessageBox::question(this, tr("End running procedures"),
                                              tr("%1 ends what runs:\n\n%2\n\nEnd them?")
                                                      .arg(action, what.join(QLatin1Char('\n'))));
    if (answer != QMessageBox::Yes)
        return false;
    // Every recycle is aborted before the caller retires the first page, because putting things
    // back needs the SSPD drivers on other pages.
    for (ModulePage *page : std::as_const(m_pages)) {
        if (page->recycle())
            page->recycle()->abort();
    }
    return true;
}

// Asks up to two questions, and a refusal of either keeps the window open.
void CrateWindow::closeEvent(QCloseEvent *event)
{
    // A load cut short leaves the module without a program.
    if (m_firmware && m_firmware->isLoading()) {
        const auto answer = QMessageBox::question(
                this, tr("Cancel firmware load"),
                tr("A firmware load runs. Closing the window cancels it, and the module may be "
                   "left without a program until it is loaded again.\n\nCancel the load and "
                   "close?"));
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    if (!endProcedures(tr("Closing the window"))) {
        event->ignore();
        return;
    }
    // The load is cancelled only now that both questions are settled, so refusing the second one
    // leaves it running.
    if (m_firmware) {
        m_firmware->cancel();
        // The program ends with its main window.
        m_firmware->close();
    }
    QMainWindow::closeEvent(event);
}

void CrateWindow::showPage()
{
    QTreeWidgetItem *item = m_tree->currentItem();
    // Without a current row, or with an address that has no page, the lookup gives null and the
    // placeholder is shown.
    ModulePage *page = item ? m_pages.value(
                               quint8(item->data(AddressColumn, Qt::DisplayRole).toInt()))
                            : nullptr;
    m_pageStack->setCurrentWidget(page ? static_cast<QWidget *>(page) : m_placeholder);
}
