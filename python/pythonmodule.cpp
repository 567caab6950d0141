#include "pythonmodule.h"

#include "noanswer.h"
#include "qtruntime.h"

namespace py = pybind11;

PythonModule::PythonModule(std::shared_ptr<DriverTable> table, int tries, Failure failure)
    : m_table(std::move(table))
    , m_tries(tries)
    , m_failure(std::move(failure))
{}

std::string PythonModule::kind() const
{
    return m_table->kind().toStdString();
}

int PythonModule::address() const
{
    return m_table->driver()->address();
}

std::vector<std::string> PythonModule::names() const
{
    std::vector<std::string> names;
    for (const DriverTable::Entry &entry : m_table->entries()) {
        if (!entry.command || entry.isOfferedCommand())
            names.push_back(entry.name.toStdString());
    }
    return names;
}

void PythonModule::fail(const QString &what) const
{
    if (m_failure)
        m_failure();
    throw NoAnswer(QStringLiteral("no answer from the module at bus %1 (%2)")
                           .arg(address())
                           .arg(what)
                           .toStdString());
}

PythonModule::Target PythonModule::target(const std::string &name) const
{
    const QString text = QString::fromStdString(name);
    const int dot = text.indexOf(QLatin1Char('.'));
    Target found;
    found.entry = m_table->entry(dot < 0 ? text : text.left(dot));
    if (found.entry && dot >= 0)
        found.field = found.entry->layout.isRecord() ? found.entry->layout.field(text.mid(dot + 1))
                                                     : nullptr;
    if (!found.entry || found.entry->command || (dot >= 0 && !found.field))
        throw py::key_error(
                QStringLiteral("%1 has no property \"%2\"").arg(m_table->kind(), text).toStdString());
    return found;
}

QByteArray PythonModule::read(const DriverTable::Entry &entry) const
{
    bool answered = false;
    const QByteArray image = entry.read(m_tries, &answered);
    if (!answered)
        fail(entry.name);
    return image;
}

py::object PythonModule::get(const std::string &name) const
{
    const Target found = target(name);
    if (!found.entry->readable)
        throw py::key_error(QStringLiteral("\"%1\" can only be written")
                                    .arg(QString::fromStdString(name))
                                    .toStdString());
    const QByteArray image = QtRuntime::instance().call(
            [this, &found] { return read(*found.entry); });
    return found.field ? PythonValue::fromImage(*found.field, image)
                       : PythonValue::fromImage(found.entry->layout, image);
}

void PythonModule::set(const std::string &name, const py::handle &value)
{
    const Target found = target(name);
    const DriverTable::Entry &entry = *found.entry;
    if (!entry.writable)
        throw py::key_error(QStringLiteral("\"%1\" can only be read")
                                    .arg(QString::fromStdString(name))
                                    .toStdString());
    const QJsonValue json = PythonValue::toJson(value);
    const ValueLayout::Field *field = found.field;
    const auto invalid = [&name](const QString &error) {
        return py::value_error(QStringLiteral("invalid value for \"%1\": %2")
                                       .arg(QString::fromStdString(name), error)
                                       .toStdString());
    };
    // Checked on a blank value first, so that a value that does not fit
    // costs no exchange.
    QByteArray image = entry.layout.zeroImage();
    QString error;
    if (!entry.assign(field, json, &image, &error))
        throw invalid(error);
    QtRuntime::instance().call([&] {
        if (entry.writeKeepsRest(field) && entry.readable) {
            image = read(entry);
            if (!entry.assign(field, json, &image, &error))
                throw invalid(error);
        }
        bool answered = false;
        entry.write(image, m_tries, &answered);
        if (!answered)
            fail(entry.name);
    });
}

void PythonModule::run(const std::string &name)
{
    const DriverTable::Entry *entry = m_table->entry(QString::fromStdString(name));
    if (!entry || !entry->isOfferedCommand())
        throw py::key_error(QStringLiteral("%1 has no command \"%2\"")
                                    .arg(m_table->kind(), QString::fromStdString(name))
                                    .toStdString());
    QtRuntime::instance().call([this, entry] {
        bool answered = false;
        entry->execute(m_tries, &answered);
        if (!answered)
            fail(entry->name);
    });
}

bool PythonModule::isAttribute(const std::string &name, bool writing) const
{
    const DriverTable::Entry *entry = m_table->entry(QString::fromStdString(name));
    return entry && !entry->command && !entry->layout.isRecord()
           && (writing ? entry->writable : entry->readable);
}
