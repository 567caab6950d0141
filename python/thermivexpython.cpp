// The Python module "thermivex": the control unit's libraries and their
// catalogue of module kinds, as a script, IPython or Jupyter sees them.
#include "controlunitdiscovery.h"
#include "cratescan.h"
#include "drivertable.h"
#include "modulekind.h"
#include "noanswer.h"
#include "pythonmodule.h"
#include "pythonunit.h"
#include "qtruntime.h"
#include "unitunreachable.h"

// Python's headers name a member "slots", which Qt's keyword would rewrite.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#pragma pop_macro("slots")

#include <string>
#include <vector>

namespace py = pybind11;

namespace {
std::vector<py::dict> kinds()
{
    std::vector<py::dict> described;
    for (const ModuleKind::Description &kind : ModuleKind::all()) {
        py::dict entry;
        entry["name"] = kind.name.toStdString();
        entry["model"] = kind.model.toStdString();
        entry["title"] = kind.title.toStdString();
        described.push_back(entry);
    }
    return described;
}

// The names of a kind's properties and commands, as get(), set() and run()
// take them.
std::vector<std::string> names(const std::string &kind)
{
    const std::unique_ptr<DriverTable> table = DriverTable::create(QString::fromStdString(kind));
    if (!table)
        throw py::key_error("unknown module kind \"" + kind + "\"");
    std::vector<std::string> named;
    for (const DriverTable::Entry &entry : table->entries())
        named.push_back(entry.name.toStdString());
    return named;
}
} // namespace

PYBIND11_MODULE(thermivex, module)
{
    QtRuntime::instance();
    module.doc() = "Scripts for the modular cryogenic control unit and its modules.";
    module.attr("__version__") = THERMIVEX_VERSION;
    module.def("kinds", &kinds,
               "The module kinds the library drives: each one's name, model and title.");
    module.def("names", &names, py::arg("kind"),
               "The names of the properties and commands of a module kind.");

    module.def(
            "discover",
            [] {
                std::vector<std::string> units;
                const QStringList found = QtRuntime::instance().call(
                        [] { return ControlUnitDiscovery::availableControlUnits(); });
                for (const QString &unit : found)
                    units.push_back(unit.toStdString());
                return units;
            },
            "The control units that answer a search of the local network, as their IPv4 "
            "addresses.");

    py::register_exception<NoAnswer>(module, "NoAnswer", PyExc_TimeoutError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const UnitUnreachable &unreachable) {
            PyErr_SetString(PyExc_ConnectionError, unreachable.what());
        }
    });

    py::class_<PythonModule>(module, "Module",
                             "A module of the crate: its properties read and written by name "
                             "(a record as a dict by field, one field as \"record.field\"), its "
                             "commands run by name.")
            .def_property_readonly("kind", &PythonModule::kind)
            .def_property_readonly("address", &PythonModule::address)
            .def("names", &PythonModule::names,
                 "The properties and commands, as get(), set() and run() take them.")
            .def("get", &PythonModule::get, py::arg("name"), "The value, read from the module now.")
            .def("set", &PythonModule::set, py::arg("name"), py::arg("value"),
                 "Writes the value; a record's fields left out keep theirs.")
            .def("run", &PythonModule::run, py::arg("name"), "Sends a command.")
            // Asked only for what the class itself does not have.
            .def("__getattr__",
                 [](const PythonModule &self, const std::string &name) {
                     if (!self.isAttribute(name, false))
                         throw py::attribute_error("'thermivex.Module' (" + self.kind()
                                                   + ") has no value '" + name + "'");
                     return self.get(name);
                 })
            .def("__setattr__",
                 [](PythonModule &self, const std::string &name, const py::handle &value) {
                     if (!self.isAttribute(name, true))
                         throw py::attribute_error("'thermivex.Module' (" + self.kind()
                                                   + ") has no value '" + name + "' to write");
                     self.set(name, value);
                 })
            .def("__dir__",
                 [](const PythonModule &self) {
                     std::vector<std::string> names{"address", "get", "kind",
                                                    "names",   "run", "set"};
                     for (const std::string &name : self.names()) {
                         if (self.isAttribute(name, false) || self.isAttribute(name, true))
                             names.push_back(name);
                     }
                     return names;
                 })
            .def("__repr__", [](const PythonModule &self) {
                return "<thermivex.Module " + self.kind() + " at bus "
                       + std::to_string(self.address()) + ">";
            });

    py::class_<PythonUnit>(module, "Unit", "A control unit reached over TCP.")
            .def(py::init<const std::string &>(), py::arg("address"))
            .def_property_readonly("address", &PythonUnit::address)
            .def("scan", &PythonUnit::scan, py::arg("first") = 0,
                 py::arg("last") = CrateScan::DefaultLastAddress,
                 py::arg("timeout_ms") = CrateScan::DefaultAnswerTimeoutMs,
                 "The modules that answer: each one's address, kind and identity.")
            // The module talks through the unit's link: the unit lives as
            // long as the module.
            .def("module", &PythonUnit::module, py::arg("address"), py::kw_only(),
                 py::arg("kind") = std::string(),
                 py::arg("timeout_ms") = PythonUnit::DefaultTimeoutMs,
                 py::arg("tries") = PythonUnit::DefaultTries, py::keep_alive<0, 1>(),
                 "The module at a bus address, with the driver of kind, else of the kind its "
                 "identity asks for.")
            .def("__repr__",
                 [](const PythonUnit &self) { return "<thermivex.Unit " + self.address() + ">"; });
}
