#ifndef FIRMWAREPANEL_H
#define FIRMWAREPANEL_H

#include "cratescan.h"

#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

class Bootloader;
class FirmwareLoadLog;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// Replaces the firmware of a module over an RS-485 line: the image, the
// port and its direction line, the module's address, a load behind a
// question, its progress and log, and a status that says what happened and
// what to do next.
//
// The loader's waits for answer bytes block the thread they run on, so it
// lives on a worker thread of the panel's own and is driven by queued calls;
// the window keeps painting, and a cancel reaches the load at its next
// pause. The request that sends the modules into their bootloader goes out
// from the panel's thread, which owns the packet library (see Bootloader).
//
// The window closes its own link on the port at loadStarting() and opens it
// again at loadEnded(), which follows every loadStarting(); a rescan of the
// address then comes back through showModule().
class FirmwarePanel : public QWidget
{
    Q_OBJECT

public:
    explicit FirmwarePanel(QWidget *parent = nullptr);
    // Waits for a running load to take its cancel, at most an answer
    // time-out.
    ~FirmwarePanel() override;

    // Lives on the panel's worker thread: set its time-outs while no load
    // runs.
    Bootloader *loader() const { return m_loader; }
    bool isLoading() const { return m_loading; }

    QString imagePath() const;
    void setImagePath(const QString &path);
    QString serialPort() const;
    void setSerialPort(const QString &port);
    // A device of the GPIO registers (at offset 0), or "none" for an
    // adapter that switches its direction by itself.
    QString gpioDevice() const;
    void setGpioDevice(const QString &device);
    // The module whose firmware is replaced. The request to enter the
    // bootloader goes to every module on the line, and the image to the
    // bootloader that answers; the address names the module to look at
    // afterwards.
    quint8 address() const;
    void setAddress(quint8 address);
    bool waitForDevice() const;
    void setWaitForDevice(bool wait);

    QString statusText() const;

public slots:
    // Refuses an image that cannot be loaded, asks, and starts the load.
    void load();
    void cancel();
    void chooseImage();
    // The rescan's result for the address after a load.
    void showModule(const CrateScan::Module &module);
    // Called by a receiver of loadStarting: the load does not start, and
    // the status says why.
    void refuseLoad(const QString &why);

signals:
    // Just before anything is sent on the port; a receiver may still
    // refuseLoad().
    void loadStarting(const QString &serialPort);
    void loadEnded(bool succeeded, quint8 address);

private:
    void startLoad(const QString &path);
    void finishLoad();
    void appendLine(const QString &text, bool error);
    void setStatus(const QString &text, bool problem);
    void setLoading(bool loading);
    // What a failed load's first error means for the user.
    QString failureAdvice(const QString &error) const;

    QLineEdit *m_image;
    QPushButton *m_chooseButton;
    QComboBox *m_serialPort;
    QLineEdit *m_gpioDevice;
    QSpinBox *m_address;
    QCheckBox *m_waitForDevice;
    QPushButton *m_loadButton;
    QPushButton *m_cancelButton;
    QProgressBar *m_progress;
    QPlainTextEdit *m_log;
    QLabel *m_status;

    QThread m_thread;
    Bootloader *m_loader;
    // One load's course, as the loader's signals arrive here.
    QPointer<FirmwareLoadLog> m_loadLog;
    QStringList m_errors;
    QString m_loadPort;
    quint8 m_loadAddress = 0;
    bool m_loading = false;
    bool m_cancelRequested = false;
    QString m_refusal;
};

#endif // FIRMWAREPANEL_H
