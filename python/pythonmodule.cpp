#include "pythonmodule.h"

#include "noanswer.h"

// Python's headers name a member "slots", which Qt's keyword would rewrite.
#pragma push_macro("slots")
#undef slots
#include <pybind11/numpy.h>
#pragma pop_macro("slots")
#include "qtruntime.h"

#include <algorithm>
#include <cmath>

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

py::list PythonModule::properties() const
{
    py::list described;
    for (const DriverTable::Entry &entry : m_table->entries()) {
        if (!entry.command)
            described.append(PythonValue::fromJson(entry.description()));
    }
    return described;
}

void PythonModule::checkDirect(const std::string &what) const
{
    if (m_failure)
        throw py::type_error("the module at bus " + std::to_string(address())
                             + " is shared through a service, which drives its " + what
                             + " (/api/v1/modules/" + std::to_string(address()) + "/" + what + ")");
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
    if (py::isinstance<py::array>(value))
        return setArray(name, found, value);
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

bool PythonModule::isNumber(const ValueLayout::Field &leaf)
{
    switch (leaf.kind) {
    case ValueLayout::Float:
    case ValueLayout::Bool:
    case ValueLayout::Char:
    case ValueLayout::Unsigned:
    case ValueLayout::Byte:
        return true;
    default:
        return false;
    }
}

PythonModule::Shape PythonModule::shape(const QList<ValueLayout::Field> &leaves)
{
    // Rows when every field is "row.column" and the rows are alike.
    QStringList rows;
    QList<int> widths;
    for (const ValueLayout::Field &leaf : leaves) {
        const int dot = leaf.path.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return {0, int(leaves.size())};
        const QString row = leaf.path.left(dot);
        if (rows.isEmpty() || rows.constLast() != row) {
            rows.append(row);
            widths.append(0);
        }
        ++widths.last();
    }
    if (std::all_of(widths.cbegin(), widths.cend(), [&](int width) { return width == widths[0]; }))
        return {int(rows.size()), widths.value(0)};
    return {0, int(leaves.size())};
}

py::object PythonModule::array(const std::string &name) const
{
    const Target found = target(name);
    if (!found.entry->readable)
        throw py::key_error(QStringLiteral("\"%1\" can only be written")
                                    .arg(QString::fromStdString(name))
                                    .toStdString());
    const QList<ValueLayout::Field> leaves = found.field ? QList<ValueLayout::Field>{*found.field}
                                                         : found.entry->layout.fields();
    if (!std::all_of(leaves.cbegin(), leaves.cend(), &PythonModule::isNumber))
        throw py::type_error("\"" + name + "\" is not all numbers");
    const QByteArray image = QtRuntime::instance().call(
            [this, &found] { return read(*found.entry); });
    const Shape form = shape(leaves);
    py::array_t<double> numbers(form.rows > 0 ? std::vector<py::ssize_t>{form.rows, form.columns}
                                              : std::vector<py::ssize_t>{form.columns});
    double *data = numbers.mutable_data();
    for (const ValueLayout::Field &leaf : leaves)
        *data++ = ValueLayout::json(leaf, image).toDouble();
    return std::move(numbers);
}

void PythonModule::setArray(const std::string &name, const Target &target, const py::handle &array)
{
    const DriverTable::Entry &entry = *target.entry;
    const QList<ValueLayout::Field> leaves = target.field ? QList<ValueLayout::Field>{*target.field}
                                                          : entry.layout.fields();
    const auto invalid = [&name](const QString &error) {
        return py::value_error(QStringLiteral("invalid value for \"%1\": %2")
                                       .arg(QString::fromStdString(name), error)
                                       .toStdString());
    };
    if (!std::all_of(leaves.cbegin(), leaves.cend(), &PythonModule::isNumber))
        throw py::type_error("\"" + name + "\" is not all numbers");
    const auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
            array);
    if (!numbers)
        throw invalid(QStringLiteral("an array of numbers"));
    if (numbers.size() != leaves.size())
        throw invalid(QStringLiteral("%1 numbers, not %2").arg(leaves.size()).arg(numbers.size()));
    // Each number checked as the field takes it: a whole one for a byte, 0
    // or 1 for a flag.
    QByteArray image = entry.layout.zeroImage();
    const double *data = numbers.data();
    QString error;
    for (const ValueLayout::Field &leaf : leaves) {
        const double number = *data++;
        QJsonValue value(number);
        if (leaf.kind == ValueLayout::Bool && (number == 0 || number == 1))
            value = number == 1;
        else if (leaf.kind != ValueLayout::Float && number == std::floor(number)
                 && std::abs(number) < 9.0e15)
            value = qint64(number);
        if (!ValueLayout::assign(leaf, value, &image, &error))
            throw invalid(error);
    }
    QtRuntime::instance().call([&] {
        // A field keeps the rest of its value.
        if (target.field && entry.readable) {
            QByteArray current = read(entry);
            ValueLayout::assign(*target.field, ValueLayout::json(*target.field, image), &current,
                                &error);
            image = current;
        }
        bool answered = false;
        entry.write(image, m_tries, &answered);
        if (!answered)
            fail(entry.name);
    });
}
