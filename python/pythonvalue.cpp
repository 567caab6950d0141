/*
 * Carries values between the bytes of a module and Python. On the way in, fromImage() has
 * ValueLayout turn the image into JSON, fromJson() rebuilds that recursively as Python objects,
 * and the float fields are then put right, because a whole number has come through as an int. On
 * the way out, toJson() picks the JSON form by the Python type and recurses into containers.
 * milliseconds() stands apart: it checks a time argument and narrows it. The conversions create
 * and inspect Python objects, so their caller must hold Python's lock.
 */
#include "pythonvalue.h"

#include "durationbound.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QVariant>

namespace py = pybind11;

namespace {
// The whole number at the end of path, from the top of value, as a float.
void makeFloat(py::object value, const QString &path)
{
    // The path is walked one step per level: at a list a step is an index, at a dict a key. With
    // "points.3.1" the walk goes to the key points, then to item 3, and changes item 1 of that.
    const QStringList steps = path.split(QLatin1Char('.'));
    for (qsizetype step = 0; step < steps.size(); ++step) {
        const bool last = step == steps.size() - 1;
        if (py::isinstance<py::list>(value)) {
            py::list list = value.cast<py::list>();
            const size_t index = steps.at(step).toULongLong();
            if (index >= list.size())
                return;
            // A Python int cannot be changed in place, so the float is stored back into its
            // container. Assigning it to value would only rebind this local handle and leave the
            // caller's object as it was.
            if (last && py::isinstance<py::int_>(list[index]))
                list[index] = py::float_(list[index].cast<double>());
            value = list[index];
        } else if (py::isinstance<py::dict>(value)) {
            py::dict dict = value.cast<py::dict>();
            const py::str key(steps.at(step).toStdString());
            if (!dict.contains(key))
                return;
            if (last && py::isinstance<py::int_>(dict[key]))
                dict[key] = py::float_(dict[key].cast<double>());
            value = dict[key];
        }
    }
}
} // namespace

py::object PythonValue::fromImage(const ValueLayout &layout, const QByteArray &image)
{
    // A layout that is no record is described by its first field alone, so it must have one.
    if (!layout.isRecord())
        return fromImage(layout.fields().constFirst(), image);
    py::object value = fromJson(layout.json(image));
    for (const ValueLayout::Field &field : layout.fields()) {
        if (field.kind == ValueLayout::Float)
            makeFloat(value, field.path);
    }
    return value;
}

py::object PythonValue::fromImage(const ValueLayout::Field &field, const QByteArray &image)
{
    py::object value = fromJson(ValueLayout::json(field, image));
    // A float field holding 20 arrives as the int 20 and leaves as 20.0, so a script sees one type
    // whatever the reading.
    if (field.kind == ValueLayout::Float && py::isinstance<py::int_>(value))
        return py::float_(value.cast<double>());
    return value;
}

py::object PythonValue::fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return py::bool_(value.toBool());
    case QJsonValue::Double:
        // The catalogue gives whole numbers of integer fields as integers.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return py::int_(value.toInteger());
        return py::float_(value.toDouble());
    case QJsonValue::String:
        return py::str(value.toString().toStdString());
    case QJsonValue::Array: {
        py::list list;
        for (const QJsonValue &item : value.toArray())
            list.append(fromJson(item));
        return std::move(list);
    }
    case QJsonValue::Object: {
        py::dict dict;
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            dict[py::str(it.key().toStdString())] = fromJson(it.value());
        return std::move(dict);
    }
    // Null and undefined both become None.
    default:
        return py::none();
    }
}

QJsonValue PythonValue::toJson(const py::handle &value)
{
    // A bool is an int to Python: asked first.
    if (py::isinstance<py::bool_>(value))
        return value.cast<bool>();
    // Kept as a 64-bit integer, not a double, which would round 9007199254740993 to
    // 9007199254740992.
    if (py::isinstance<py::int_>(value))
        return qint64(value.cast<long long>());
    if (py::isinstance<py::float_>(value))
        return value.cast<double>();
    if (py::isinstance<py::str>(value))
        return QString::fromStdString(value.cast<std::string>());
    if (py::isinstance<py::dict>(value)) {
        QJsonObject object;
        for (const auto &[key, item] : value.cast<py::dict>()) {
            if (!py::isinstance<py::str>(key))
                throw py::value_error("a record's fields are named by strings");
            object.insert(QString::fromStdString(key.cast<std::string>()), toJson(item));
        }
        return object;
    }
    // A NumPy array with dimensions is neither of these and ends in the error below.
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        QJsonArray array;
        for (const py::handle &item : value)
            array.append(toJson(item));
        return array;
    }
    // A NumPy number (numpy.float32, numpy.int64) is Python's own number
    // through item().
    if (py::hasattr(value, "item") && py::hasattr(value, "dtype") && py::hasattr(value, "ndim")
        && value.attr("ndim").cast<int>() == 0)
        return toJson(value.attr("item")());
    throw py::value_error("a " + std::string(py::str(value.get_type().attr("__name__")))
                          + " is no value of a module");
}

quint32 PythonValue::milliseconds(qint64 value, const char *name, qint64 minimumMs)
{
    // Checked before the narrowing below, which by itself would turn -1 into 4294967295.
    if (!DurationBound::holds(double(value), minimumMs))
        throw py::value_error(QStringLiteral("%1 must be %2")
                                      .arg(QLatin1String(name), DurationBound::expected(minimumMs))
                                      .toStdString());
    return quint32(value);
}
