/*
 * Reads, writes and commands one module by the names of its DriverTable. A name is first resolved
 * to a table entry, or to one field of a record, and refused there if it does not fit the access.
 * The exchange then runs on the library's thread through QtRuntime::call(), which carries only raw
 * images, while Python values are converted on the script's thread before or after it. set() and
 * setArray() share write(), which checks the value, confirms the module's kind and then sends. An
 * exchange without an answer ends in fail(). Reads do not confirm the kind; writes and commands
 * do.
 */
#include "pythonmodule.h"

#include "modulekind.h"
#include "noanswer.h"
#include "qtruntime.h"

// Python's headers name a member "slots", which Qt's keyword would rewrite.
#pragma push_macro("slots")
#undef slots
#include <pybind11/numpy.h>
#pragma pop_macro("slots")

#include <algorithm>

namespace py = pybind11;

namespace {
// Returned, not thrown, so that the throw stands in the caller and the compiler sees the path end
// there.
py::value_error invalidValue(const std::string &name, const QString &error)
{
    // Both texts go in with one arg() call, so a "%2" inside the name is not itself replaced by
    // the error.
    return py::value_error(QStringLiteral("invalid value for \"%1\": %2")
                                   .arg(QString::fromStdString(name), error)
                                   .toStdString());
}
} // namespace

PythonModule::PythonModule(std::shared_ptr<DriverTable> table, int tries, Failure failure)
    : m_table(std::move(table))
    , m_tries(tries)
    , m_failure(std::move(failure))
{}

// The caller owns the table; a null from DriverTable::create() is turned into the KeyError here,
// so the result is never null.
std::unique_ptr<DriverTable> PythonModule::createTable(const QString &kind)
{
    std::unique_ptr<DriverTable> table = DriverTable::create(kind);
    if (!table)
        throw py::key_error("unknown module kind \"" + kind.toStdString() + "\"");
    return table;
}

std::string PythonModule::kind() const
{
    return m_table->kind().toStdString();
}

int PythonModule::address() const
{
    return m_table->driver()->address();
}

// Takes every property, but a command only when it is offered. run() makes the same test, so a
// command left out of this list is refused there too.
std::vector<std::string> PythonModule::namesOf(const DriverTable &table)
{
    std::vector<std::string> names;
    for (const DriverTable::Entry &entry : table.entries()) {
        if (!entry.command || entry.isOfferedCommand())
            names.push_back(entry.name.toStdString());
    }
    return names;
}

// Commands are left out; only the table is consulted, without an exchange.
py::list PythonModule::properties() const
{
    py::list described;
    for (const DriverTable::Entry &entry : m_table->entries()) {
        if (!entry.command)
            described.append(PythonValue::fromJson(entry.description()));
    }
    return described;
}

// A failure callback is what marks a module as shared through a service, so one given for another
// purpose would shut out the procedures too. For address 3 and what "relays", the message points
// to /api/v1/modules/3/relays.
void PythonModule::checkDirect(const std::string &what) const
{
    if (m_failure)
        throw py::type_error("the module at bus " + std::to_string(address())
                             + " is shared through a service, which drives its " + what
                             + " (/api/v1/modules/" + std::to_string(address()) + "/" + what + ")");
}

// Must be called from the script's thread side, outside a QtRuntime::call() of its own, as write()
// and run() do: it makes that call itself. Without the mark set it returns at once and costs no
// exchange.
void PythonModule::confirmKind() const
{
    if (!m_kindUnconfirmed)
        return;
    const ModuleKind::Check check = QtRuntime::instance().call(
            [this] { return ModuleKind::check(m_table->driver(), m_tries, m_table->kind()); });
    if (check.outcome == ModuleKind::Check::Unanswered)
        throw NoAnswer(check.message.toStdString());
    if (check.outcome == ModuleKind::Check::Other)
        throw py::value_error(check.message.toStdString());
    // Reached only when the module was of the right kind. After no answer or another kind the mark
    // stays set, so the next write or command asks again.
    m_kindUnconfirmed = false;
}

// The callback goes first because it may raise a more exact error. If it returns, or there is
// none, the silence is reported as NoAnswer, so no path returns to the caller.
void PythonModule::fail(const QString &what) const
{
    if (m_failure)
        m_failure();
    throw NoAnswer(QStringLiteral("no answer from the module at bus %1 (%2)")
                           .arg(address())
                           .arg(what)
                           .toStdString());
}

// The one place where a property's name is checked. A found entry is not null and not a command,
// so callers use found.entry without testing it; found.field is null when the whole value is
// meant. An unknown name, a command and a wrong access all raise KeyError, before any exchange.
PythonModule::Target PythonModule::target(const std::string &name, Access access) const
{
    const QString text = QString::fromStdString(name);
    const Target found = m_table->value(text);
    if (!found.entry || found.entry->command)
        throw py::key_error(
                QStringLiteral("%1 has no property \"%2\"").arg(m_table->kind(), text).toStdString());
    if (access == Reading && !found.entry->readable)
        throw py::key_error(QStringLiteral("\"%1\" can only be written").arg(text).toStdString());
    if (access == Writing && !found.entry->writable)
        throw py::key_error(QStringLiteral("\"%1\" can only be read").arg(text).toStdString());
    return found;
}

// To be run inside QtRuntime::call(), since it waits for the module. An image is returned only
// when the module answered; otherwise fail() raises, so a missing answer is not taken for data.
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
    const Target found = target(name, Reading);
    // Capturing found by reference is sound because call() gives back the result, so the work is
    // over before found goes. The Python object is built afterwards, on the thread of the script.
    const QByteArray image = QtRuntime::instance().call(
            [this, &found] { return read(*found.entry); });
    return found.field ? PythonValue::fromImage(*found.field, image)
                       : PythonValue::fromImage(found.entry->layout, image);
}

void PythonModule::set(const std::string &name, const py::handle &value)
{
    const Target found = target(name, Writing);
    // Arrays take their own path, which checks that the property is all numbers; lists and plain
    // values go on below as JSON.
    if (py::isinstance<py::array>(value))
        return setArray(name, found, value);
    const QJsonValue json = PythonValue::toJson(value);
    const DriverTable::Entry &entry = *found.entry;
    // The rest can be kept only when the entry can be read. For an entry that can only be written,
    // the fields not given go out as they are in the zero image.
    write(name, found, entry.writeKeepsRest(found.field) && entry.readable,
          [&](QByteArray *image, QString *error) {
              return entry.assign(found.field, json, image, error);
          });
}

// Runs assign once or twice, so it must give the same result each time and touch nothing but its
// two arguments.
void PythonModule::write(const std::string &name, const Target &target, bool keepsRest,
                         const Assign &assign)
{
    const DriverTable::Entry &entry = *target.entry;
    QByteArray image = entry.layout.zeroImage();
    QString error;
    // This first try is also the value sent when keepsRest is false.
    if (!assign(&image, &error))
        throw invalidValue(name, error);
    confirmKind();
    QtRuntime::instance().call([&] {
        // Reading, changing and writing are one piece of work on the library's thread. The image
        // of the first try is replaced by the module's own, and assign puts the new fields over
        // it, so the other fields go back as they were read.
        if (keepsRest) {
            image = read(entry);
            if (!assign(&image, &error))
                throw invalidValue(name, error);
        }
        bool answered = false;
        entry.write(image, m_tries, &answered);
        if (!answered)
            fail(entry.name);
    });
}

// The name is checked before the kind is confirmed, so an unknown command costs no exchange.
void PythonModule::run(const std::string &name)
{
    const DriverTable::Entry *entry = m_table->entry(QString::fromStdString(name));
    if (!entry || !entry->isOfferedCommand())
        throw py::key_error(QStringLiteral("%1 has no command \"%2\"")
                                    .arg(m_table->kind(), QString::fromStdString(name))
                                    .toStdString());
    confirmKind();
    QtRuntime::instance().call([this, entry] {
        bool answered = false;
        entry->execute(m_tries, &answered);
        if (!answered)
            fail(entry->name);
    });
}

// Answers false for unknown names, commands and records instead of raising, so it can be asked
// about any name.
bool PythonModule::isAttribute(const std::string &name, bool writing) const
{
    const DriverTable::Entry *entry = m_table->entry(QString::fromStdString(name));
    return entry && !entry->command && !entry->layout.isRecord()
           && (writing ? entry->writable : entry->readable);
}

// For a whole record this gives all its leaves, for a single field just that one. One leaf of
// another kind is enough to refuse the value; an empty list would pass.
QList<ValueLayout::Field> PythonModule::numberFields(const std::string &name, const Target &target)
{
    const QList<ValueLayout::Field> leaves = target.fields();
    const bool numbers = std::all_of(leaves.cbegin(), leaves.cend(), [](const auto &leaf) {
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
    });
    if (!numbers)
        throw py::type_error("\"" + name + "\" is not all numbers");
    return leaves;
}

// Fields "0.a", "0.b", "1.a", "1.b" give 2 rows of 2 columns. With "1.b" missing the widths are 2
// and 1, so the result is rows 0 and columns 3, a flat list.
PythonModule::Shape PythonModule::shape(const QList<ValueLayout::Field> &leaves)
{
    // Rows when every field is "row.column" and the rows are alike.
    QStringList rows;
    QList<int> widths;
    for (const ValueLayout::Field &leaf : leaves) {
        // The first dot ends the row's name; any deeper part of the path counts towards the
        // columns.
        const int dot = leaf.path.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return {0, int(leaves.size())};
        const QString row = leaf.path.left(dot);
        // A new row starts when the name changes from the field before, so the fields of a row
        // must stand next to each other.
        if (rows.isEmpty() || rows.constLast() != row) {
            rows.append(row);
            widths.append(0);
        }
        ++widths.last();
    }
    // widths[0] is read only when there is a width. With no fields at all, all_of is true and
    // value(0) gives 0, hence an empty flat shape.
    if (std::all_of(widths.cbegin(), widths.cend(), [&](int width) { return width == widths[0]; }))
        return {int(rows.size()), widths.value(0)};
    return {0, int(leaves.size())};
}

py::object PythonModule::array(const std::string &name) const
{
    const Target found = target(name, Reading);
    const QList<ValueLayout::Field> leaves = numberFields(name, found);
    const QByteArray image = QtRuntime::instance().call(
            [this, &found] { return read(*found.entry); });
    const Shape form = shape(leaves);
    // Both shapes hold exactly as many numbers as there are leaves, which the pointer walk below
    // relies on. The array is laid out row by row, the order of the leaves.
    py::array_t<double> numbers(form.rows > 0 ? std::vector<py::ssize_t>{form.rows, form.columns}
                                              : std::vector<py::ssize_t>{form.columns});
    double *data = numbers.mutable_data();
    for (const ValueLayout::Field &leaf : leaves)
        *data++ = ValueLayout::json(leaf, image).toDouble();
    return std::move(numbers);
}

void PythonModule::setArray(const std::string &name, const Target &target, const py::handle &array)
{
    // Called only for its TypeError; the fields it returns are not needed here.
    numberFields(name, target);
    // Converts integers and other number types to doubles in row order. ensure() gives a null
    // array instead of raising when the conversion fails, which becomes the ValueError below.
    const auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
            array);
    if (!numbers)
        throw invalidValue(name, QStringLiteral("an array of numbers"));
    // Nested lists by the array's shape, which the catalogue reads as it
    // reads the API's arrays: a row per element, or a number per field, and
    // no other length. A plain value is one number, as array() gives it.
    const bool plain = target.fields().size() == 1 && numbers.size() == 1;
    // For a property of one number, an array holding just 5 is passed on as 5, not as the list
    // [5]. A 2 by 2 array becomes [[a, b], [c, d]].
    const QJsonValue value = plain ? QJsonValue(*numbers.data())
                                   : PythonValue::toJson(numbers.attr("tolist")());
    const DriverTable::Entry &entry = *target.entry;
    // Every field of the value is given; a field keeps the rest of its
    // record.
    write(name, target, target.field && entry.readable, [&](QByteArray *image, QString *error) {
        return entry.assign(target.field, value, image, error);
    });
}
