// The Python module "thermivex": the control unit's libraries and their
// catalogue of module kinds, as a script, IPython or Jupyter sees them.
#include "drivertable.h"
#include "modulekind.h"
#include "qtruntime.h"

// Python's headers name a member "slots", which Qt's keyword would rewrite.
#undef slots
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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
    QtRuntime::ensure();
    module.doc() = "Scripts for the modular cryogenic control unit and its modules.";
    module.attr("__version__") = THERMIVEX_VERSION;
    module.def("kinds", &kinds,
               "The module kinds the library drives: each one's name, model and title.");
    module.def("names", &names, py::arg("kind"),
               "The names of the properties and commands of a module kind.");
}
