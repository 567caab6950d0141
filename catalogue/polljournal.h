#ifndef POLLJOURNAL_H
#define POLLJOURNAL_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QTimer;

// One value of every reading: its name and its unit, as the header of the
// journal gives them.
struct JournalColumn
{
    QString name;
    QString unit;
};

// What a journal file says about the module whose readings it holds.
struct JournalModule
{
    QString controlUnit; // the address as the user chose it
    int busAddress = 0;
    // Type, modification, hardware, firmware, description, as the module
    // sent them.
    QStringList identity;
    QString deviceId; // the unique identifier in its text form
    // The values of a reading, after its time; by default those of the
    // temperature module's record.
    QList<JournalColumn> columns = {{QStringLiteral("Temperature"), QStringLiteral("K")},
                                    {QStringLiteral("Sensor current"), QStringLiteral("uA")},
                                    {QStringLiteral("Sensor voltage"), QStringLiteral("V")}};
};

// Keeps every reading a window takes, so that none is lost when the
// program or the computer dies: one tab-separated file per module and
// program run, each line a reading with its full local date and time and a
// column for each value the module's poll reads.
//
// Readings are gathered in memory and written out every writeOutInterval
// (and whenever writeOut() is called: on a page change, a Clear, a new
// module, at exit); the file is synced to the disk at least every
// syncInterval. So a killed program loses at most one interval of readings
// and a power cut at most one sync interval. A failed write never stops the
// caller: the readings stay gathered and the next write-out tries again;
// writeFailed() reports the first failure of a run of them.
class PollJournal : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultWriteOutIntervalMs = 10000;
    static constexpr int DefaultSyncIntervalMs = 60000;

    explicit PollJournal(const QString &folder, QObject *parent = nullptr);
    ~PollJournal() override;

    // The user's journal folder.
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    // The file of the current module; empty before the first one.
    QString fileName() const { return m_file.fileName(); }
    bool isFailing() const { return m_failing; }

    void setWriteOutInterval(int milliseconds);
    void setSyncInterval(int milliseconds);

    // The readings that follow are this module's. The readings gathered so
    // far are written out to the file of the module before; a module seen
    // before in this run goes on in its earlier file.
    void startModule(const JournalModule &module);
    // One reading, taken at msecsSinceEpoch. Current (in microampere) and
    // voltage are left empty where the poll did not read them.
    void append(qint64 msecsSinceEpoch, float temperature,
                std::optional<float> sensorCurrentMicroampere = std::nullopt,
                std::optional<float> sensorVoltage = std::nullopt);
    // One reading of the module's columns, each value as its text; an empty
    // one where the poll did not read it. Tabs and line breaks in a text
    // become spaces.
    void append(qint64 msecsSinceEpoch, const QList<QByteArray> &values);
    // Something that happened to the module (a recycle's step), as a line
    // of its own that begins with "# " and so is no reading: "# time<TAB>
    // text". Written out at once.
    void appendEvent(qint64 msecsSinceEpoch, const QString &text);

    // The shortest text that reads back as the same float.
    static QByteArray number(float value);

public slots:
    void writeOut();

signals:
    // The first write-out of a run of failed ones; message says why.
    void writeFailed(const QString &message);
    // A write-out succeeded after failed ones.
    void writeRecovered();

private:
    bool openFile(QString *error);
    void sync();
    // Syncs the file or folder of a descriptor of its own, and closes it;
    // nothing for a negative one.
    static void syncInBackground(int descriptor);
    void appendLine(const QByteArray &start, qint64 msecsSinceEpoch,
                    const QList<QByteArray> &values);

    QString m_folder;
    QTimer *m_writeOutTimer;
    int m_syncIntervalMs = DefaultSyncIntervalMs;
    QElapsedTimer m_sinceSync;
    QFile m_file;
    // Header of the current module, written when its file is created.
    QByteArray m_header;
    QByteArray m_pending;
    // Files of the modules seen in this run, by their unique identifier.
    QHash<QString, QString> m_moduleFiles;
    bool m_failing = false;
};

#endif // POLLJOURNAL_H
