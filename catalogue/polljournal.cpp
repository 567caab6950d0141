#include "polljournal.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

namespace {
// Every program that journals reports trouble with its journal here.
Q_LOGGING_CATEGORY(lcJournal, "thermivex.journal")

const char LineEnd[] = "\r\n";

// Module texts go into one tab-separated cell each.
QByteArray cell(const QString &text)
{
    QString flat = text;
    for (QChar &c : flat) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return flat.toUtf8();
}

QByteArray headerOf(const JournalModule &module)
{
    static const char *const identityNames[] = {"Device", "Modification", "Hardware", "Firmware",
                                                "Description"};
    QByteArray header = "thermivex " THERMIVEX_VERSION " journal";
    header += LineEnd;
    header += "Control unit\t" + cell(module.controlUnit) + LineEnd;
    header += "Bus address\t" + QByteArray::number(module.busAddress) + LineEnd;
    for (int i = 0; i < int(std::size(identityNames)); ++i)
        header += QByteArray(identityNames[i]) + '\t' + cell(module.identity.value(i)) + LineEnd;
    header += "DeviceId\t" + cell(module.deviceId) + LineEnd;
    header += "Time";
    for (const JournalColumn &column : module.columns)
        header += '\t' + cell(column.name);
    header += LineEnd;
    header += "ISO 8601";
    for (const JournalColumn &column : module.columns)
        header += '\t' + cell(column.unit);
    header += LineEnd;
    return header;
}
} // namespace

PollJournal::PollJournal(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_writeOutTimer(new QTimer(this))
{
    m_writeOutTimer->setInterval(DefaultWriteOutIntervalMs);
    connect(m_writeOutTimer, &QTimer::timeout, this, &PollJournal::writeOut);
}

PollJournal::~PollJournal()
{
    writeOut();
    // The last one is waited for: nothing is left behind the program.
    if (m_file.isOpen())
        ::fsync(m_file.handle());
}

QString PollJournal::defaultFolder()
{
    // One folder for every window, whatever the program's name.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/thermivex/journal");
}

void PollJournal::setWriteOutInterval(int milliseconds)
{
    m_writeOutTimer->setInterval(milliseconds);
}

void PollJournal::setSyncInterval(int milliseconds)
{
    m_syncIntervalMs = milliseconds;
}

void PollJournal::startModule(const JournalModule &module)
{
    writeOut();
    sync();
    m_file.close();

    QString &fileName = m_moduleFiles[module.deviceId];
    if (fileName.isEmpty()) {
        // Named so that a folder listing sorts by start, and the module can
        // be told from the name alone.
        const QString started = QDateTime::currentDateTime().toString(
                QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
        const QString stem = QStringLiteral("%1/%2_%3").arg(m_folder, started, module.deviceId);
        fileName = stem + QStringLiteral(".tsv");
        // Another run may have started with this module in the same second.
        for (int run = 2; QFile::exists(fileName); ++run)
            fileName = QStringLiteral("%1_%2.tsv").arg(stem).arg(run);
    }
    m_file.setFileName(fileName);
    m_header = headerOf(module);
    // Made at once, so that the name is taken; should that fail, the first
    // write-out tries again and tells.
    QString error;
    openFile(&error);
    m_writeOutTimer->start();
}

void PollJournal::append(qint64 msecsSinceEpoch, float temperature,
                         std::optional<float> sensorCurrentMicroampere,
                         std::optional<float> sensorVoltage)
{
    const auto optional = [](std::optional<float> value) {
        return value ? number(*value) : QByteArray();
    };
    append(msecsSinceEpoch,
           {number(temperature), optional(sensorCurrentMicroampere), optional(sensorVoltage)});
}

void PollJournal::append(qint64 msecsSinceEpoch, const QList<QByteArray> &values)
{
    appendLine(QByteArray(), msecsSinceEpoch, values);
}

void PollJournal::appendEvent(qint64 msecsSinceEpoch, const QString &text)
{
    appendLine(QByteArrayLiteral("# "), msecsSinceEpoch, {cell(text)});
    writeOut();
}

void PollJournal::appendLine(const QByteArray &start, qint64 msecsSinceEpoch,
                             const QList<QByteArray> &values)
{
    if (m_file.fileName().isEmpty())
        return;
    // The local time with its offset: unambiguous across midnight and
    // across a change of the clocks.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    m_pending += start;
    m_pending += local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
    for (const QByteArray &value : values) {
        m_pending += '\t';
        const qsizetype at = m_pending.size();
        m_pending += value;
        for (qsizetype i = at; i < m_pending.size(); ++i) {
            if (m_pending.at(i) == '\t' || m_pending.at(i) == '\r' || m_pending.at(i) == '\n')
                m_pending[i] = ' ';
        }
    }
    m_pending += LineEnd;
}

QByteArray PollJournal::number(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return QByteArray(text, result.ptr - text);
}

bool PollJournal::openFile(QString *error)
{
    if (m_file.isOpen())
        return true;
    if (!QDir().mkpath(m_folder)) {
        *error = tr("the folder %1 cannot be made").arg(QDir::toNativeSeparators(m_folder));
        return false;
    }
    const bool created = !m_file.exists();
    // Unbuffered: what write() accepts is in the file, so a failed write-out
    // knows which readings went out.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = m_file.errorString();
        return false;
    }
    if (created) {
        if (m_file.write(m_header) != m_header.size()) {
            *error = m_file.errorString();
            m_file.close();
            m_file.remove();
            return false;
        }
        // The new file's name is in the folder, which must reach the disk
        // as well as the file's bytes.
        syncInBackground(::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY));
    }
    return true;
}

void PollJournal::writeOut()
{
    if (m_pending.isEmpty() || m_file.fileName().isEmpty())
        return;
    QString error;
    if (openFile(&error)) {
        const qint64 written = m_file.write(m_pending);
        if (written > 0)
            m_pending.remove(0, written);
        error = m_file.errorString();
    }
    if (!m_pending.isEmpty()) {
        const QString message = tr("The journal %1 cannot be written: %2")
                                        .arg(QDir::toNativeSeparators(m_file.fileName()), error);
        m_file.close();
        if (!m_failing) {
            m_failing = true;
            qCWarning(lcJournal).noquote() << message;
            emit writeFailed(message);
        }
        return;
    }
    if (!m_sinceSync.isValid() || m_sinceSync.elapsed() >= m_syncIntervalMs)
        sync();
    if (m_failing) {
        m_failing = false;
        qCInfo(lcJournal).noquote() << tr("The journal %1 is written again")
                                              .arg(QDir::toNativeSeparators(m_file.fileName()));
        emit writeRecovered();
    }
}

void PollJournal::sync()
{
    if (m_file.isOpen())
        syncInBackground(::dup(m_file.handle()));
    m_sinceSync.start();
}

void PollJournal::syncInBackground(int descriptor)
{
    if (descriptor < 0)
        return;
    // A sync waits for the disk, tens of milliseconds and more on a busy
    // one, and a window with a journal per module would sync them all in
    // one go: the wait is a thread's, not the window's. The descriptor is
    // the thread's own, so that the file may be closed meanwhile.
    QThreadPool::globalInstance()->start([descriptor] {
        ::fsync(descriptor);
        ::close(descriptor);
    });
}
