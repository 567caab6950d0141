#ifndef PYTHONMODULE_H
#define PYTHONMODULE_H

#include "drivertable.h"
#include "pythonvalue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A module of the crate as a script sees it: its properties read and
// written by the catalogue's names, a record as a dict by field and one
// field by "record.field", its commands run by name. Each exchange runs on
// the library's thread and waits there for the module; it raises
// thermivex.NoAnswer when the module does not answer, KeyError for a name
// the module's kind does not have, ValueError for a value that does not
// fit.
class PythonModule
{
public:
    // table: owned by QtRuntime::own(), its driver bound to a link that
    // the table keeps.
    // failure: run on the library's thread after an exchange that failed;
    // raises what went wrong when it was not a module that did not answer
    // (a service that refused, say). None for a module on a link.
    using Failure = std::function<void()>;
    PythonModule(std::shared_ptr<DriverTable> table, int tries, Failure failure = {});

    // The table of a kind; raises KeyError for a kind that does not exist.
    static std::unique_ptr<DriverTable> createTable(const QString &kind);

    // For the procedures that drive the module: the sequencer, the relays.
    const std::shared_ptr<DriverTable> &table() const { return m_table; }
    // Raises TypeError unless the module is reached over a link of the
    // script's own: a module shared through a service has its relays and
    // recycles driven by the service (what, for the message, asks).
    void checkDirect(const std::string &what) const;
    // Has the module's kind confirmed by the module itself before the next
    // write, command or procedure: for a kind given that the module did not
    // confirm when it was handed out.
    void confirmKindBeforeWrites() { m_kindUnconfirmed = true; }
    // Asks the module whether it is of the table's kind, unless it said so
    // already; raises NoAnswer when it does not tell and ValueError when it
    // is of another kind, with the client's message.
    void confirmKind() const;

    std::string kind() const;
    int address() const;
    // The properties and commands, as get(), set() and run() take them.
    std::vector<std::string> names() const { return namesOf(*m_table); }
    // The same for any table of a kind.
    static std::vector<std::string> namesOf(const DriverTable &table);
    // Each property's name, type, whether it reads and writes, whether it is
    // live, and a record's fields, as the service's API describes them.
    pybind11::list properties() const;

    pybind11::object get(const std::string &name) const;
    void set(const std::string &name, const pybind11::handle &value);
    void run(const std::string &name);

    // A value of numbers as a NumPy array of floats: a record by its fields
    // in their order; a table of records, or a record of lists, with a row
    // each (a channel table: one row per point, its two numbers). Raises
    // TypeError for a value that is not all numbers.
    pybind11::object array(const std::string &name) const;

    // The plain values (no records) as attributes: module.paramFloat0.
    // Whether name is one of them, readable or writable as asked.
    bool isAttribute(const std::string &name, bool writing) const;

private:
    // A property, or one field of its record.
    using Target = DriverTable::Value;
    // Raises KeyError for a name the kind does not have, and for one that
    // does not read, or write, as asked.
    enum Access { Reading, Writing };
    Target target(const std::string &name, Access access) const;
    QByteArray read(const DriverTable::Entry &entry) const;
    // Writes the value that assign puts into an image: tried on a blank one
    // first, so that a value that does not fit (ValueError) costs no
    // exchange; then, where keepsRest, on what the module has.
    using Assign = std::function<bool(QByteArray *image, QString *error)>;
    void write(const std::string &name, const Target &target, bool keepsRest, const Assign &assign);
    // The numbers of a value, as array() shapes them: rows and columns, or
    // one row of columns (rows 0).
    struct Shape
    {
        int rows = 0;
        int columns = 0;
    };
    static Shape shape(const QList<ValueLayout::Field> &leaves);
    // The fields of target's value, one for a field; raises TypeError unless
    // all are numbers.
    static QList<ValueLayout::Field> numberFields(const std::string &name, const Target &target);
    // Writes the numbers of array, in the value's field order.
    void setArray(const std::string &name, const Target &target, const pybind11::handle &array);
    // Raises what went wrong with the exchange of the entry named.
    [[noreturn]] void fail(const QString &what) const;

    std::shared_ptr<DriverTable> m_table;
    const int m_tries;
    const Failure m_failure;
    // Set until the module has said that it is of the table's kind; what
    // it said holds for the module object's life.
    mutable bool m_kindUnconfirmed = false;
};

#endif // PYTHONMODULE_H
