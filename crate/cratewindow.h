#ifndef CRATEWINDOW_H
#define CRATEWINDOW_H

#include "cratescan.h"
#include "sitefile.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <optional>

class ControlUnitList;
class CrateScan;
class ExchangeQueue;
class FirmwarePanel;
class ModulePage;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class cuIOInterfaceImpl;

// The window for a whole crate: reaches a control unit over TCP (found by
// the search, or typed) or the RS-485 line of a serial port, finds its
// modules, lists them, and gives each a page of its own, made from its
// kind's table, that polls it on its own schedule.
//
// A scan asks the bus addresses one after the other without waiting; the
// pages' polls pause meanwhile, so that the scan has the line to itself. A
// scan again compares what it finds with the modules listed: a module that
// appeared is listed as new, one that no longer answers as gone, its page
// kept with its trends but no longer polled.
class CrateWindow : public QMainWindow
{
    Q_OBJECT

public:
    enum Column {
        AddressColumn,
        NameColumn,
        KindColumn,
        TypeColumn,
        ModificationColumn,
        HardwareColumn,
        FirmwareColumn,
        UdidColumn,
        StateColumn,
        ColumnCount,
    };

    explicit CrateWindow(QWidget *parent = nullptr);
    ~CrateWindow() override;

    // Where the pages keep their journals; by default the user's.
    void setJournalFolder(const QString &folder) { m_journalFolder = folder; }
    void setSite(const SiteFile &site) { m_site = site; }
    // Of the scans that follow.
    void setScanRange(quint8 first, quint8 last);
    void setScanAnswerTimeout(int milliseconds) { m_scanAnswerTimeout = milliseconds; }

    QTreeWidget *moduleTree() const { return m_tree; }
    // Null for an address without a module page.
    ModulePage *page(quint8 address) const { return m_pages.value(address); }
    QList<ModulePage *> pages() const { return m_pages.values(); }
    CrateScan *scan() const { return m_scan; }
    // Made when first shown.
    FirmwarePanel *firmwarePanel() const { return m_firmware; }

public slots:
    // Opens the link the choices name and scans it.
    void connectToUnit();
    // The same for the control unit at address, over TCP.
    void connectToUnit(const QString &address);
    // The same for the RS-485 line of a serial port; gpioDevice names the
    // direction line's device, "none" an adapter that switches by itself.
    void connectToLine(const QString &serialPort, const QString &gpioDevice);
    void rescan();
    // Scans only this address, as after a firmware load.
    void rescanAddress(quint8 address);
    void showFirmwarePanel();

signals:
    void scanFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *createLinkBar();
    bool openLink(QString *error);
    void closeLink();
    void scanFinishedByScan();
    void showPage();
    void rememberChoices() const;
    // Gives every recycle the SSPD modules listed now.
    void offerSspdModules();
    // Asks before a recycle or a relay's timing ends with the link; true
    // when none runs or the user agrees, and then they are ended.
    bool endProcedures(const QString &action);
    void firmwareLoadStarting(const QString &serialPort);
    void firmwareLoadEnded(bool succeeded, quint8 address);
    QString unitName() const;

    QComboBox *m_linkKind;
    QComboBox *m_unitBox;
    ControlUnitList *m_units;
    QComboBox *m_serialPort;
    QLineEdit *m_gpioDevice;
    QPushButton *m_connectButton;
    QPushButton *m_rescanButton;
    QPushButton *m_firmwareButton;
    QTreeWidget *m_tree;
    QStackedWidget *m_pageStack;
    QLabel *m_placeholder;
    QProgressBar *m_scanProgress;
    QPushButton *m_cancelButton;

    std::unique_ptr<cuIOInterfaceImpl> m_transport;
    ExchangeQueue *m_queue = nullptr;
    CrateScan *m_scan = nullptr;
    QString m_linkName;
    QHash<quint8, ModulePage *> m_pages;
    QHash<quint8, QTreeWidgetItem *> m_items;
    bool m_scanning = false;
    bool m_scannedBefore = false;
    int m_firstAddress = CrateScan::DefaultFirstAddress;
    int m_lastAddress = CrateScan::DefaultLastAddress;
    int m_scanAnswerTimeout = CrateScan::DefaultAnswerTimeoutMs;
    // The range of the scan that runs, and an address to scan alone next.
    int m_scanFirst = CrateScan::DefaultFirstAddress;
    int m_scanLast = CrateScan::DefaultLastAddress;
    std::optional<quint8> m_onlyAddress;
    FirmwarePanel *m_firmware = nullptr;
    // The link was closed for a firmware load on its port.
    bool m_reopenAfterLoad = false;
    // A firmware load's address waits for the scan that follows it.
    std::optional<quint8> m_loadedAddress;
    QString m_journalFolder;
    SiteFile m_site;
};

#endif // CRATEWINDOW_H
