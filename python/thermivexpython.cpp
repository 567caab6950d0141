// The Python module "thermivex": the control unit's libraries and their
// catalogue of module kinds, as a script, IPython or Jupyter sees them.
#include "controlunitdiscovery.h"
#include "cratescan.h"
#include "drivertable.h"
#include "modulekind.h"
#include "noanswer.h"
#include "pythonfirmwareloader.h"
#include "pythonmodule.h"
#include "pythonrecycle.h"
#include "pythonrelaycontrol.h"
#include "pythonserviceclient.h"
#include "pythonunit.h"
#include "qtruntime.h"
#include "refused.h"
#include "servicerefused.h"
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
// Builds Python dicts, so it runs on the calling thread under Python's lock and not through
// QtRuntime::call(). The conversions of pybind11/stl.h turn the vector into a Python list.
std::vector<py::dict> kinds()
{
    std::vector<py::dict> described;
    for (const ModuleKind::Description &kind : ModuleKind::all()) {
        // A new dict for each kind: push_back() copies only the reference, so one dict declared
        // outside the loop would make every item of the list the same object.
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
    // The table is made from the kind's name alone, so a script can ask for the names without a
    // unit or a module at hand.
    return PythonModule::namesOf(*PythonModule::createTable(QString::fromStdString(kind)));
}
} // namespace

// Runs when Python first imports the module. The bindings carry no call guard that lets Python's
// lock go: QtRuntime::call() does that itself while it waits and expects its caller to hold the
// lock, so a gil_scoped_release added around such a binding would release it twice. PythonModule
// is bound before the classes that take one as an argument, so that their generated signatures
// name the Python class instead of the C++ type.
PYBIND11_MODULE(thermivex, module)
{
    // Made at import, on the importing thread, so that the Qt application and the library's thread
    // exist before any binding can be called. Left to the first use, the application would belong
    // to whichever Python thread happened to make the first call.
    QtRuntime::instance();
    module.doc() = "Scripts for the modular cryogenic control unit and its modules.";
    module.attr("__version__") = THERMIVEX_VERSION;
    module.def("kinds", &kinds,
               "The module kinds the library drives: each one's name, model and title.");
    module.def("names", &names, py::arg("kind"),
               "The names of the properties and commands of a module kind.");

    // The search runs on the library's thread, and other Python threads go on while it lasts.
    // Nothing there touches Python: the lambda given to call() returns a plain QStringList.
    module.def(
            "discover",
            [] {
                std::vector<std::string> units;
                const QStringList found = QtRuntime::instance().call(
                        [] { return ControlUnitDiscovery::availableControlUnits(); });
                // Back on the caller's thread, the list is copied into standard strings, which
                // pybind11 converts to a list of str after the return. No unit found gives an
                // empty list, not an exception.
                for (const QString &unit : found)
                    units.push_back(unit.toStdString());
                return units;
            },
            "The control units that answer a search of the local network, as their IPv4 "
            "addresses.");

    // The base class decides which handlers of a script catch it: "except TimeoutError" takes a
    // NoAnswer too.
    py::register_exception<NoAnswer>(module, "NoAnswer", PyExc_TimeoutError);
    // Derived from RuntimeError, so a script that wants to tell a refusal from other failures must
    // name Refused before RuntimeError in its except clauses.
    py::register_exception<Refused>(module, "Refused", PyExc_RuntimeError);
    // Maps the C++ exceptions that have no Python class of their own onto Python's built-in ones.
    // Pybind11 asks the translator registered last first; an exception that neither catch below
    // takes leaves this function again and goes on to the next translator, so NoAnswer and Refused
    // still reach theirs. Without this one, a ServiceRefused, being a std::runtime_error, would
    // always show as RuntimeError.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // Rethrowing a null exception_ptr is undefined, so an empty one is passed over.
            if (thrown)
                std::rethrow_exception(thrown);
        } catch (const UnitUnreachable &unreachable) {
            PyErr_SetString(PyExc_ConnectionError, unreachable.what());
        } catch (const ServiceRefused &refused) {
            // The answer for each status without a case below: a 409 or a 500, for example, stays
            // a RuntimeError with the service's message.
            PyObject *type = PyExc_RuntimeError;
            switch (refused.status()) {
            // Zero is no HTTP status: it marks a service that could not be reached, so a script
            // handles it with the same ConnectionError as an unreachable unit.
            case 0:
                type = PyExc_ConnectionError;
                break;
            case 400:
                type = PyExc_ValueError;
                break;
            // A missing token and one that is not enough come out alike, since Python has one
            // PermissionError for both.
            case 401:
            case 403:
                type = PyExc_PermissionError;
                break;
            // KeyError shows its message in quotes when printed, unlike the other types chosen
            // here.
            case 404:
                type = PyExc_KeyError;
                break;
            default:
                break;
            }
            PyErr_SetString(type, refused.what());
        }
    });

    // There is no constructor: a script gets a Module from Unit.module() or
    // ServiceClient.module(). Values can be reached by get() and set() or as attributes, and the
    // attribute hooks below end in the same two methods. isAttribute() decides for them which
    // names count, with its second argument false for reading and true for writing, so the hooks
    // and __dir__ agree with each other.
    py::class_<PythonModule>(module, "Module",
                             "A module of the crate: its properties read and written by name "
                             "(a record as a dict by field, one field as \"record.field\"), its "
                             "commands run by name.")
            .def_property_readonly("kind", &PythonModule::kind)
            .def_property_readonly("address", &PythonModule::address)
            .def("names", &PythonModule::names,
                 "The properties and commands, as get(), set() and run() take them.")
            .def("properties", &PythonModule::properties,
                 "Each property's name, type, whether it reads and writes, whether it is live "
                 "(measured as the module runs), and a record's fields.")
            .def("get", &PythonModule::get, py::arg("name"), "The value, read from the module now.")
            .def("set", &PythonModule::set, py::arg("name"), py::arg("value"),
                 "Writes the value; a record's fields left out keep theirs.")
            .def("run", &PythonModule::run, py::arg("name"), "Sends a command.")
            .def("array", &PythonModule::array, py::arg("name"),
                 "A value of numbers as a NumPy array: a record by its fields, a table with a "
                 "row each (a channel table: point by point, its two numbers). set() takes "
                 "such an array back.")
            // Asked only for what the class itself does not have.
            .def("__getattr__",
                 [](const PythonModule &self, const std::string &name) {
                     // It has to be an AttributeError: hasattr(), getattr() with a default and the
                     // probing that IPython does for display methods take only that as "not
                     // there", and would pass any other exception on to the script.
                     if (!self.isAttribute(name, false))
                         throw py::attribute_error("'thermivex.Module' (" + self.kind()
                                                   + ") has no value '" + name + "'");
                     // Nothing is cached here, so each use of the attribute calls get() again. A
                     // script that needs one consistent reading should keep the value in a
                     // variable.
                     return self.get(name);
                 })
            .def("__setattr__",
                 [](PythonModule &self, const std::string &name, const py::handle &value) {
                     // Python calls __setattr__ for every assignment, also to names the class has
                     // itself, unlike __getattr__. So "module.kind = 1" is decided here as well,
                     // and a misspelt name raises instead of passing unnoticed.
                     if (!self.isAttribute(name, true))
                         throw py::attribute_error("'thermivex.Module' (" + self.kind()
                                                   + ") has no value '" + name + "' to write");
                     // The value goes on as an untyped handle; set() has to convert it, since only
                     // the property's layout tells what it must be.
                     self.set(name, value);
                 })
            .def("__dir__",
                 [](const PythonModule &self) {
                     // This replaces Python's own listing, so the class's methods and properties
                     // are written out by hand: one added to the bindings above must be added here
                     // too, or completion in IPython and Jupyter will not offer it.
                     std::vector<std::string> names{"address", "array",      "get", "kind",
                                                    "names",   "properties", "run", "set"};
                     for (const std::string &name : self.names()) {
                         // A name that can only be read or only be written is still offered. One
                         // that is an attribute in neither way is left out, though names() lists
                         // it.
                         if (self.isAttribute(name, false) || self.isAttribute(name, true))
                             names.push_back(name);
                     }
                     return names;
                 })
            .def("__repr__", [](const PythonModule &self) {
                return "<thermivex.Module " + self.kind() + " at bus "
                       + std::to_string(self.address()) + ">";
            });

    // What runs on the library's thread is ended before the interpreter
    // is gone: no relay stays off, no recycle heats on, because a script
    // ended.
    py::module_::import("atexit").attr("register")(
            py::cpp_function([] { QtRuntime::instance().finishAll(); }));

    // The times differ in unit: off_for() and schedule() take milliseconds, wait() takes seconds.
    // With schedule(1000, 200) the relay goes off at 1000 ms, on at 1200 ms and off again at 2200
    // ms, a period of 1200 ms. active_high can be given only by name, and None reaches C++ as an
    // empty optional, which is not the same as False: it leaves the level to the relay's default.
    py::class_<PythonRelayControl>(
            module, "RelayControl",
            "A relay of a temperature module (modification 1): switched, read back, off for a "
            "while and on again by itself. The timed steps go on whatever the script does; the "
            "relay is left on when the control goes, and when the interpreter exits. A switch "
            "raises NoAnswer when the module did not take it (it goes on being tried) and "
            "Refused while another owner (a recycle, another control's switch-off) holds the "
            "relay.")
            .def(py::init<const PythonModule &, int, std::optional<bool>>(), py::arg("module"),
                 py::arg("relay"), py::kw_only(), py::arg("active_high") = py::none(),
                 "active_high: the level at which the relay is on; by default relay 0 is on "
                 "low and relay 1 high, the wiring the recycle was made for.")
            .def_property_readonly("relay", &PythonRelayControl::relay)
            .def_property_readonly("on", &PythonRelayControl::isOn,
                                   "Whether the relay is on, read from the module now.")
            .def("set", &PythonRelayControl::set, py::arg("on"))
            .def("off_for", &PythonRelayControl::offFor, py::arg("ms"),
                 "Switches the relay off now and on again after ms milliseconds (1 to "
                 "2147483647, as the service and the client take them).")
            .def("schedule", &PythonRelayControl::schedule, py::arg("delay_ms"), py::arg("off_ms"),
                 py::arg("single_shot") = false,
                 "Off delay_ms from now for off_ms, then on; again every off_ms + delay_ms "
                 "unless single_shot.")
            .def("stop", &PythonRelayControl::stop,
                 "Ends a switch-off or a schedule: the relay goes on.")
            .def("check", &PythonRelayControl::check,
                 "Whether the relay is as last asked for, within the control's tolerance.")
            .def_property_readonly("state", &PythonRelayControl::state,
                                   "\"Idle\", \"ScheduleRunning\" or \"TemporarilyOff\".")
            .def_property_readonly("remaining_ms", &PythonRelayControl::remainingMs,
                                   "Until the relay comes back on, or goes off on schedule.")
            .def_property_readonly("pending", &PythonRelayControl::pending,
                                   "Why the last switch is not acknowledged yet; None when it is.")
            .def("wait", &PythonRelayControl::wait, py::arg("timeout") = py::none(),
                 "Waits until nothing timed is left and the last switch is acknowledged: True. "
                 "Once timeout seconds have passed: False while the timing runs, NoAnswer when "
                 "only the switch-back is still pending. NoAnswer too when the switch-off of "
                 "the last off_for (or scheduled off) was never taken: the relay was not off.");

    // start() takes its three phases in milliseconds, while the timeouts of wait() and states()
    // are in seconds. start() does not wait for the recycle to end; a script follows it by wait(),
    // by states() or by reading the properties. An aborted recycle makes wait() return False,
    // whereas a failed one raises, so False alone does not mean that a module missed something.
    py::class_<PythonRecycle>(
            module, "Recycle",
            "A recycle of the cryostat: the temperature module's relays heat and let it settle "
            "while the SSPD modules' flag 1 is held. The phases go on whatever the script does; "
            "a recycle still running when the object goes, or when the interpreter exits, is "
            "aborted.")
            .def(py::init([](const PythonModule &temperature,
                             const std::vector<PythonModule *> &sspd, std::optional<bool> relay0,
                             std::optional<bool> relay1) {
                     // C++ does not convert a vector of pointers into a vector of pointers to
                     // const, so the list is copied item by item. Only the pointers are copied:
                     // the modules still belong to their Python objects.
                     return std::make_unique<PythonRecycle>(
                             temperature,
                             std::vector<const PythonModule *>(sspd.begin(), sspd.end()), relay0,
                             relay1);
                 }),
                 py::arg("module"), py::arg("sspd") = std::vector<PythonModule *>(), py::kw_only(),
                 py::arg("relay0_active_high") = py::none(),
                 py::arg("relay1_active_high") = py::none())
            .def("start", &PythonRecycle::start, py::arg("heating_ms"),
                 py::arg("thermalization_ms"), py::arg("cooling_ms"),
                 "Starts a recycle. Raises Refused, nothing sent, while a recycle of the module "
                 "runs or is not settled, or another owner (a RelayControl's switch-off) holds "
                 "its relays or flags.")
            .def("abort", &PythonRecycle::abort,
                 "Ends the recycle: the relays on, the SSPD modules' flags back.")
            .def_property_readonly("state", &PythonRecycle::state)
            .def_property_readonly("running", &PythonRecycle::isRunning)
            .def_property_readonly("failed", &PythonRecycle::failed,
                                   "Whether the last recycle ended with something the modules "
                                   "did not acknowledge.")
            .def_property_readonly("undone", &PythonRecycle::undone,
                                   "What of the recycle the modules have not acknowledged yet; "
                                   "it goes on being tried.")
            .def_property_readonly("progress", &PythonRecycle::progress,
                                   "The elapsed share of the recycle, from 0 to 1.")
            .def_property_readonly("remaining_ms", &PythonRecycle::remainingMs,
                                   "Of the phase that runs; -1 when none runs.")
            .def("wait", &PythonRecycle::wait, py::arg("callback") = py::none(),
                 py::arg("timeout") = py::none(),
                 "Waits until the recycle has ended, calling callback with each state as it "
                 "comes: True when it finished, False when it was aborted. Raises "
                 "TimeoutError once timeout seconds have passed, RuntimeError with what it left "
                 "undone when it failed.")
            .def("states", &PythonRecycle::states, py::arg("timeout") = py::none(),
                 "The states since the start as they come, up to \"Idle\"; then RuntimeError "
                 "with what it left undone when it failed.");

    // Built from a serial port's settings, not from a Unit, so it is for a bus connected to this
    // computer and not for a unit reached over TCP. The keyword arguments for the direction line
    // are the ones Unit takes, and pass through the same PythonUnit::Serial.
    py::class_<PythonFirmwareLoader>(
            module, "FirmwareLoader",
            "Loads firmware into a module over the unit's RS-485 bus: the modules on the line "
            "restart into their bootloader and the one that answers takes the image. gpio: the "
            "GPIO register device of the bus's direction line (by default /dev/gpiomem of a "
            "Raspberry Pi), or \"none\" for an adapter that switches by itself.")
            .def(py::init([](const std::string &serial, const std::optional<std::string> &gpio,
                             std::optional<qint64> gpioOffset, bool waitForDevice) {
                     // The three values go into Serial in the order serial, gpio, gpio_offset,
                     // here and in Unit's constructor alike. An argument left out or given as None
                     // arrives as an empty optional; the string "none" is a value of its own, for
                     // an adapter that switches by itself, and must not be confused with it.
                     return std::make_unique<PythonFirmwareLoader>(PythonUnit::Serial{serial, gpio,
                                                                                      gpioOffset},
                                                                   waitForDevice);
                 }),
                 py::arg("serial"), py::kw_only(), py::arg("gpio") = py::none(),
                 py::arg("gpio_offset") = py::none(), py::arg("wait_for_device") = false)
            .def_property_readonly("serial", &PythonFirmwareLoader::port)
            .def("load", &PythonFirmwareLoader::load, py::arg("path"),
                 py::arg("progress") = py::none(), py::arg("info") = py::none(),
                 "Loads the image (a raw .bin file), calling progress with the percent done and "
                 "info with each line the loader tells. Raises ValueError for an image that "
                 "cannot be read or is empty, RuntimeError when the load fails; a Ctrl-C "
                 "cancels it.");

    // Two constructors share the name, and the arguments choose between them. A plain string goes
    // to the first, the TCP address; the bus is chosen only by the keyword serial, because
    // kw_only() stands before it. So Unit("/dev/ttyAMA0") is taken as an address, not as a serial
    // port. The defaults of scan() and module() are read from CrateScan and PythonUnit when the
    // module is imported, and show in Python's help.
    py::class_<PythonUnit>(module, "Unit",
                           "A control unit, over TCP (Unit(\"192.0.2.7\")) or on its RS-485 "
                           "bus (Unit(serial=\"/dev/ttyAMA0\", gpio=\"/dev/gpiomem\")).")
            .def(py::init<const std::string &>(), py::arg("address"))
            .def(py::init([](const std::string &serial, const std::optional<std::string> &gpio,
                             std::optional<qint64> gpioOffset) {
                     // A factory lambda, because pybind11 passes the three arguments singly while
                     // PythonUnit takes them as one Serial. The unique_ptr hands the new unit over
                     // to its Python object.
                     return std::make_unique<PythonUnit>(
                             PythonUnit::Serial{serial, gpio, gpioOffset});
                 }),
                 py::kw_only(), py::arg("serial"), py::arg("gpio") = py::none(),
                 py::arg("gpio_offset") = py::none(),
                 "gpio: the GPIO register device of the bus's direction line (by default "
                 "/dev/gpiomem of a Raspberry Pi, at gpio_offset in it), or \"none\" for an "
                 "adapter that switches by itself.")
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
                 "identity asks for. A kind given is checked against the module's identity: "
                 "ValueError for a module of another kind; one that does not tell is asked "
                 "again before anything is written to it.")
            .def("__repr__",
                 [](const PythonUnit &self) { return "<thermivex.Unit " + self.address() + ">"; });

    // Stands in for a Unit in a script: scan() and module() have the same names, and module()
    // returns the same Module class, so code that reads and writes values need not know which of
    // the two it was given. scan() differs in taking no arguments, so a script that passes an
    // address range to a Unit's scan() cannot pass it here.
    py::class_<PythonServiceClient>(
            module, "ServiceClient",
            "A unit shared through the thermivexd that owns it: its modules as Module objects, "
            "as over a link of the script's own. Reads need no token; what changes the crate "
            "sends the service's token: token, else read from token_file, else from "
            "~/.local/share/thermivex/token.")
            .def(py::init<const std::string &, const std::optional<std::string> &,
                          const std::optional<std::string> &>(),
                 py::arg("url"), py::kw_only(), py::arg("token") = py::none(),
                 py::arg("token_file") = py::none())
            .def_property_readonly("url", &PythonServiceClient::url)
            .def("scan", &PythonServiceClient::scan,
                 "The modules the service serves: each one's address, kind and identity.")
            .def(
                    "module",
                    [](const PythonServiceClient &self, int address, const std::string &kind,
                       int timeoutMs, int tries) {
                        // The service makes the tries and keeps the time-outs.
                        Q_UNUSED(timeoutMs);
                        // Both arguments are accepted and then dropped, so changing them has no
                        // effect on a module reached through the service. Removing them from the
                        // binding would make a call that works with a Unit raise TypeError here.
                        Q_UNUSED(tries);
                        return self.module(address, kind);
                    },
                    py::arg("address"), py::kw_only(), py::arg("kind") = std::string(),
                    py::arg("timeout_ms") = PythonUnit::DefaultTimeoutMs,
                    py::arg("tries") = PythonUnit::DefaultTries,
                    "The module at a bus address, of the kind the service has for it unless "
                    "kind is given. timeout_ms and tries are taken for scripts written against "
                    "a Unit; the service makes its own tries.")
            .def("__repr__", [](const PythonServiceClient &self) {
                // Shows the url and nothing of the token, since a notebook prints and stores this
                // text.
                return "<thermivex.ServiceClient " + self.url() + ">";
            });
}
