#ifndef PYTHONVALUE_H
#define PYTHONVALUE_H

#include "valuelayout.h"

#include <QJsonValue>

// Python's headers name a member "slots", which Qt's keyword would rewrite.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

// A value of the catalogue's JSON form as Python holds it, and back: a
// record is a dict by field, a table a list, a whole number an int.
class PythonValue
{
public:
    // A value of a property, or one field of it: a float field is a float
    // also where its value is whole, which JSON does not tell.
    static pybind11::object fromImage(const ValueLayout &layout, const QByteArray &image);
    static pybind11::object fromImage(const ValueLayout::Field &field, const QByteArray &image);
    static pybind11::object fromJson(const QJsonValue &value);
    // Raises ValueError for what no JSON value holds.
    static QJsonValue toJson(const pybind11::handle &value);
    // A time of the argument named, in milliseconds from minimumMs, as
    // DurationBound bounds it for every tool; raises ValueError with its
    // bound for any other.
    static quint32 milliseconds(qint64 value, const char *name, qint64 minimumMs);
};

#endif // PYTHONVALUE_H
