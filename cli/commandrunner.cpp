/*
 * Carries out one parsed command of the command-line program and turns its outcome into the exit
 * code. run() reads the site file, then hands over to the method of the command. Those that work
 * on properties or commands of a module first get a DriverTable from moduleTable(), bound to a
 * link or routed through a service. Results go to m_out as tab-separated text or compact JSON,
 * messages and progress to m_err, so output can be piped. Relay and recycle have two paths: one
 * drives the module and waits for it here, the other sends requests to the service and polls its
 * state.
 */
#include "commandrunner.h"

#include "advancedrelaycontrol.h"
#include "bootloader.h"
#include "controlunitdiscovery.h"
#include "controlunitlink.h"
#include "cratescan.h"
#include "cueventwait.h"
#include "cuiointerfaceimpl.h"
#include "firmwareloadreport.h"
#include "gpiomap.h"
#include "interruptwatch.h"
#include "modulekind.h"
#include "progressbar.h"
#include "serviceclient.h"
#include "tempdriverm1.h"
#include "temperaturerecycleinterface.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace {
const char ProgramName[] = "thermivex-cli";

// The word for the access column of list. A command is tested first, so its readable and writable
// flags do not matter; an entry that is neither a command nor readable is taken to be writable.
QString accessText(const DriverTable::Entry &entry)
{
    if (entry.command)
        return QStringLiteral("command");
    if (entry.readable && entry.writable)
        return QStringLiteral("read/write");
    return entry.readable ? QStringLiteral("read") : QStringLiteral("write");
}

// The column or line name of a field of an entry's value.
QString columnName(const DriverTable::Entry &entry, const ValueLayout::Field &field)
{
    // An empty path leaves the entry's name alone, else both are joined: field "x" of entry "e"
    // becomes "e.x".
    return field.path.isEmpty() ? entry.name : entry.name + QLatin1Char('.') + field.path;
}

// Counts from zero, so bit 0 of a relay mask is "relay0". The same names are keys in the JSON
// output and in the bodies sent to the service, so a change here changes both.
QString relayName(int index)
{
    return QStringLiteral("relay%1").arg(index);
}

// Asks the module at address for its type and modification, once each, as a
// missing module is told after a single time-out; unset when it does not
// answer.
std::optional<ModuleKind::Identified> identifyKind(const ControlUnitLink &link, quint8 address)
{
    // A CommonDriver will do here, as the identity has to be read before the kind, and with it the
    // right driver, is known.
    CommonDriver identity;
    link.bind(&identity, address);
    return ModuleKind::identify(&identity, 1);
}
} // namespace

CommandRunner::CommandRunner(const CliCommandLine::Values &values, QTextStream &out,
                             QTextStream &err)
    : m_values(values)
    , m_out(out)
    , m_err(err)
{}

// Defaulted here, where serviceclient.h is included, so that ServiceClient is a complete type when
// m_service deletes it.
CommandRunner::~CommandRunner() = default;

// Returns the exit code of the program. The methods it calls write their own messages, so nothing
// is left to report once a code comes back.
int CommandRunner::run()
{
    // Success is zero, so the condition holds for a failure alone and passes its code on; the
    // other methods use the same form. The site is read first, so a bad site file ends the program
    // before a command sends anything.
    if (const int code = loadSite())
        return code;
    switch (m_values.command) {
    case CliCommandLine::Discover:
        return discover();
    case CliCommandLine::Identify:
        return identify();
    case CliCommandLine::Scan:
        return scan();
    case CliCommandLine::List:
        return list();
    case CliCommandLine::Get:
        return get();
    case CliCommandLine::Set:
        return set();
    case CliCommandLine::Run:
        return runCommand();
    case CliCommandLine::Monitor:
        return monitor();
    case CliCommandLine::Relay:
        return relay();
    case CliCommandLine::Recycle:
        return recycle();
    case CliCommandLine::LoadFirmware:
        return loadFirmware();
    // Neither has work to do here, so both fall through to the usage error below.
    case CliCommandLine::NoCommand:
    case CliCommandLine::Help:
        break;
    }
    return usageError(QStringLiteral("no command given"));
}

// An empty path counts as success: m_site then stays as it was constructed and the command runs
// without a site. A file that does not load is the user's to correct, hence UsageError and not
// RuntimeError.
int CommandRunner::loadSite()
{
    if (m_values.sitePath.isEmpty() || m_site.load(m_values.sitePath))
        return CliCommandLine::Success;
    m_err << ProgramName << ": " << m_site.errorString() << '\n';
    m_err.flush();
    return CliCommandLine::UsageError;
}

// Looks a module up by the link's description and the bus address, so the site has to name the
// unit the way description() spells it. The result may be null, which callers test before they use
// it.
const SiteFile::Module *CommandRunner::siteModule(const ControlUnitLink &link, int bus) const
{
    return m_site.module(link.description(), bus);
}

// The counterpart of siteModule() for commands that go through a service. It needs m_service to be
// set, and takes the bus address from the values. Null when there is no site file or the service
// gives no unit name.
const SiteFile::Module *CommandRunner::serviceSiteModule()
{
    // The site names the unit the service owns, not the service.
    if (m_values.sitePath.isEmpty())
        return nullptr;
    const QString unit = m_service->unitName();
    return unit.isEmpty() ? nullptr : m_site.module(unit, m_values.bus);
}

// Writes the message and the hint to the command's help, then returns the code, so that callers
// can end with one return statement. For the list command the hint reads "Run 'thermivex-cli list
// --help' for usage."
int CommandRunner::usageError(const QString &text)
{
    m_err << ProgramName << ": " << text << "\nRun '" << ProgramName << ' '
          << CliCommandLine::commandName(m_values.command) << " --help' for usage.\n";
    m_err.flush();
    return CliCommandLine::UsageError;
}

// For failures that the command line did not cause, so without the hint to the help. Returns the
// code for the caller to pass on, as usageError() does.
int CommandRunner::runtimeError(const QString &text)
{
    m_err << ProgramName << ": " << text << '\n';
    m_err.flush();
    return CliCommandLine::RuntimeError;
}

// Ends a command whose request failed; what names the request or property, and lands in
// parentheses at the end of the message.
int CommandRunner::noAnswer(const QString &what)
{
    // A service that refused, or could not be reached, says so itself.
    if (m_service && !m_service->error().isEmpty())
        return runtimeError(m_service->error());
    // This link is not opened: it serves to describe the connection that the values name. The
    // description and what go into the text through one call of arg(), so a percent sign with a
    // digit in the first is not replaced by the second.
    const QString where = ControlUnitLink(m_values).description();
    return runtimeError(QStringLiteral("no answer from the module at bus %1 of %2 (%3)")
                                .arg(m_values.bus)
                                .arg(where, what));
}

// Writes a value on a line of its own and flushes it, so a program reading the output of monitor
// or recycle can parse line by line as the values come. Takes an array or an object: another value
// would come out as an empty object, as a QJsonDocument holds nothing else.
void CommandRunner::writeJson(const QJsonValue &value)
{
    QJsonDocument document;
    if (value.isArray())
        document.setArray(value.toArray());
    else
        document.setObject(value.toObject());
    m_out << document.toJson(QJsonDocument::Compact) << '\n';
    m_out.flush();
}

// Fills *table with the driver table for the module at the bus address of the values, ready for
// requests. On failure the message is written, a non-zero exit code comes back and *table is left
// as it was. writes is true for set and run, which change the module, and false for get and
// monitor.
int CommandRunner::moduleTable(ControlUnitLink &link, bool writes,
                               std::unique_ptr<DriverTable> *table)
{
    // The link passed in stays closed in this case, as the requests go through the service.
    if (!m_values.serviceUrl.isEmpty())
        return serviceTable(table);
    QString error;
    if (!link.open(&error))
        return runtimeError(error);
    const QString given = m_values.driverKind;
    // The module says which driver it needs. A --driver given is believed
    // for reads; before a write or a command it must agree with the module,
    // or the codes of one kind would go to a module of another.
    QString kind = given;
    // Three ways lead on from here. Without --driver the module is asked and its kind used. With
    // --driver and a write ahead the module is asked and has to agree. With --driver and a read,
    // or with --force, the kind given is used and no identity is requested.
    if (given.isEmpty()) {
        const std::optional<ModuleKind::Identified> identified = identifyKind(link, m_values.bus);
        if (!identified)
            return noAnswer(QStringLiteral("identify; --driver names the kind"));
        kind = identified->kind;
        // Not a failure: the table of the common kind still serves, so the command goes on. The
        // note goes to m_err, which keeps the output on m_out fit for scripts.
        if (kind == QLatin1String(ModuleKind::Common)) {
            m_err << ProgramName << ": module type '" << identified->type
                  << "' is of no kind the catalogue knows: only the commands every "
                     "module answers\n";
            m_err.flush();
        }
    } else if (writes && !m_values.force) {
        // A driver of its own for the question, as the kind given is not yet confirmed and the
        // table for it is not made until the check has passed.
        CommonDriver identity;
        link.bind(&identity, m_values.bus);
        // Once, as a missing module is told after a single time-out.
        const ModuleKind::Check check = ModuleKind::check(&identity, 1, given);
        if (check.outcome == ModuleKind::Check::Unanswered)
            return noAnswer(QStringLiteral("identify: nothing sent (--force sends anyway)"));
        if (check.outcome == ModuleKind::Check::Other)
            return runtimeError(check.message + QLatin1String(" (--force sends anyway)"));
    }
    *table = DriverTable::create(kind);
    // Binds the table's driver to the module, after which the entries of the table can be read,
    // written and executed over the link.
    link.bind((*table)->driver(), m_values.bus);
    if (const SiteFile::Module *module = siteModule(link, m_values.bus))
        (*table)->setSite(*module);
    return CliCommandLine::Success;
}

// The rest of moduleTable() when a service is used. m_service stays set after it, and noAnswer()
// and serviceSiteModule() rely on that later in the command.
int CommandRunner::serviceTable(std::unique_ptr<DriverTable> *table)
{
    m_service = std::make_unique<ServiceClient>(m_values.serviceUrl, m_values.tokenFile);
    // The service has identified the module: its kind is the one to use.
    const std::optional<ModuleKind::Identified> found = m_service->identified(m_values.bus);
    // An empty kind is treated like a failed request, as no table could be chosen from it.
    if (!found || found->kind.isEmpty())
        return runtimeError(m_service->error());
    const QString kind = found->kind;
    // Stricter than the direct path: a --driver that disagrees is refused for reads too. With
    // --force the command goes on, yet with the kind the service found and not the one given.
    if (!m_values.driverKind.isEmpty() && m_values.driverKind != kind && !m_values.force)
        return runtimeError(ModuleKind::otherKindText(m_values.bus, *found, m_values.driverKind)
                            + QLatin1String(" (--force sends anyway)"));
    *table = DriverTable::create(kind);
    // From here on the entries of the table send their requests for this bus address through the
    // service, so get, set, run and monitor need no code of their own for it.
    m_service->route(table->get(), m_values.bus);
    if (const SiteFile::Module *module = serviceSiteModule())
        (*table)->setSite(*module);
    return CliCommandLine::Success;
}

// The kind stands twice in the text, both times as %1: once in the complaint and once in the list
// command that shows the valid names.
int CommandRunner::unknownName(const DriverTable &table, const QString &name)
{
    return usageError(QStringLiteral("driver %1 has no property or command '%2' (see '%3 list "
                                     "--driver %1')")
                              .arg(table.kind(), name, QLatin1String(ProgramName)));
}

// Looks up the names given on the command line, for get and monitor. Names are checked before the
// first value is read, so a misspelt last name ends the command without reading those before it.
// After a failure the list may hold the names that came before the bad one, so callers drop it.
int CommandRunner::readableValues(const DriverTable &table, QList<DriverTable::Value> *values)
{
    for (const QString &name : m_values.arguments) {
        // A name may stand for a whole entry or for one field of a record; value.field is set in
        // the second case. A null entry marks an unknown name.
        const DriverTable::Value value = table.value(name);
        if (!value.entry)
            return unknownName(table, name);
        if (!value.entry->readable)
            return usageError(value.entry->command
                                      ? QStringLiteral("%1 is a command: use run").arg(name)
                                      : QStringLiteral("%1 cannot be read").arg(name));
        values->append(value);
    }
    return CliCommandLine::Success;
}

// Prints the units found. With none, the JSON form still prints an empty array before the command
// ends with RuntimeError, so a reader gets valid JSON either way.
int CommandRunner::discover()
{
    const QStringList units = ControlUnitDiscovery::availableControlUnits();
    if (m_values.json)
        writeJson(QJsonArray::fromStringList(units));
    else
        for (const QString &unit : units)
            m_out << unit << '\n';
    m_out.flush();
    if (units.isEmpty())
        return runtimeError(QStringLiteral("no control unit answered"));
    return CliCommandLine::Success;
}

// Reads the identity over a direct link with the driver common to the modules, so no kind has to
// be known or given.
int CommandRunner::identify()
{
    ControlUnitLink link(m_values);
    QString error;
    if (!link.open(&error))
        return runtimeError(error);
    CommonDriver driver;
    link.bind(&driver, m_values.bus);
    // One try per request, as a missing module is reported after a single
    // time-out.
    if (!driver.getDeviceInfo())
        return noAnswer(QStringLiteral("identify"));

    // The text output keeps the order of this list. The JSON object does not: QJsonObject sorts
    // its keys.
    QList<std::pair<QString, QString>> identity = {
            {QStringLiteral("deviceType"), driver.deviceType()->value()},
            {QStringLiteral("modification"), driver.modification()->value()},
            {QStringLiteral("hardwareVersion"), driver.hardwareVersion()->value()},
            {QStringLiteral("firmwareVersion"), driver.firmwareVersion()->value()},
            {QStringLiteral("description"), driver.description()->value()},
            {QStringLiteral("udid"), driver.udid()->value().toString()},
    };
    // The row for the name appears just when the site has a name for this module, so a reader of
    // the output has to cope with its absence.
    if (const SiteFile::Module *module = siteModule(link, m_values.bus);
        module && !module->name.isEmpty())
        identity.append({QStringLiteral("name"), module->name});
    if (m_values.json) {
        QJsonObject object;
        for (const auto &[name, value] : identity)
            object.insert(name, value);
        writeJson(object);
    } else {
        for (const auto &[name, value] : identity)
            m_out << name << '\t' << value << '\n';
        m_out.flush();
    }
    return CliCommandLine::Success;
}

// Asks the bus addresses from firstAddress to lastAddress and prints a row for the modules that
// answered. Rows are written after the scan has ended, not as answers come in.
int CommandRunner::scan()
{
    ControlUnitLink link(m_values);
    QString error;
    if (!link.open(&error))
        return runtimeError(error);
    CrateScan scan(link.transport());
    scan.setRange(quint8(m_values.firstAddress), quint8(m_values.lastAddress));
    scan.setAnswerTimeout(m_values.timeoutMs);

    // An interruption cancels the scan and does not end the wait below by itself: that wait looks
    // at finished alone, so it relies on cancel() leading to the finished signal.
    InterruptWatch interrupt;
    QObject::connect(&interrupt, &InterruptWatch::interrupted, &scan, &CrateScan::cancel);
    // Shown on a terminal and not with JSON, so that logs and scripts get no bar.
    ProgressBar bar(m_err, m_terminal && !m_values.json);
    QObject::connect(&scan, &CrateScan::progress, &scan, [&bar, this](int done, int total) {
        // done counts the address in hand as well, hence the minus one. With a first address of
        // 16, done 3 of 8 shows 37 percent and bus address 18.
        bar.show(done * 100 / total,
                 QStringLiteral("bus address %1").arg(m_values.firstAddress + done - 1));
    });
    bool finished = false;
    // Connected before start(), so that a scan which ends at once is not missed and the wait below
    // does end.
    QObject::connect(&scan, &CrateScan::finished, &scan, [&finished] { finished = true; });
    scan.start();
    cuEventWait::until([&finished] { return finished; });
    bar.finish();
    // What was found before an interruption is dropped, so a partial scan cannot pass for a
    // complete one.
    if (interrupt.isInterrupted())
        return runtimeError(QStringLiteral("scan interrupted"));

    QJsonArray modules;
    for (const CrateScan::Module &module : scan.results()) {
        if (!module.answered)
            continue;
        const SiteFile::Module *const named = siteModule(link, module.address);
        // One list feeds the JSON object, the text cells and the header, which keeps the three in
        // step: a new field is added here and nowhere else.
        const QList<std::pair<QString, QJsonValue>> fields{
                {QStringLiteral("address"), module.address},
                {QStringLiteral("kind"), module.kind},
                {QStringLiteral("type"), module.identity.deviceType},
                {QStringLiteral("modification"), module.identity.modification},
                {QStringLiteral("hardwareVersion"), module.identity.hardwareVersion},
                {QStringLiteral("firmwareVersion"), module.identity.firmwareVersion},
                {QStringLiteral("udid"), module.identity.udid.toString()},
                {QStringLiteral("description"), module.identity.description},
                {QStringLiteral("name"), named ? named->name : QString()},
        };
        QJsonObject object;
        QStringList cells;
        for (const auto &[name, value] : fields) {
            object.insert(name, value);
            // The address is a number, and toString() of a JSON number is an empty string, so
            // numbers are converted on their own.
            cells.append(value.isDouble() ? QString::number(value.toInt()) : value.toString());
        }
        modules.append(object);
        if (!m_values.json) {
            // The module has just been appended, so a size of one marks the first that answered.
            // When none does, no header is printed either.
            if (modules.size() == 1) {
                QStringList header;
                for (const auto &field : fields)
                    header.append(field.first);
                m_out << header.join(QLatin1Char('\t')) << '\n';
            }
            m_out << cells.join(QLatin1Char('\t')) << '\n';
        }
    }
    // Written before the test for an empty result: a scan that finds nothing prints an empty array
    // and still ends with RuntimeError.
    if (m_values.json)
        writeJson(modules);
    m_out.flush();
    if (modules.isEmpty())
        return runtimeError(QStringLiteral("no module answered at bus addresses %1 to %2 of %3")
                                    .arg(m_values.firstAddress)
                                    .arg(m_values.lastAddress)
                                    .arg(link.description()));
    return CliCommandLine::Success;
}

// Works from the driver tables alone and opens no link. Without --driver it prints the kinds, with
// it the entries of that kind.
int CommandRunner::list()
{
    if (m_values.driverKind.isEmpty()) {
        const QStringList kinds = DriverTable::kinds();
        if (m_values.json)
            writeJson(QJsonArray::fromStringList(kinds));
        else
            for (const QString &kind : kinds)
                m_out << kind << '\n';
        m_out.flush();
        return CliCommandLine::Success;
    }

    // This table is not bound to a module: its descriptions are read, and no entry is read or
    // written.
    const std::unique_ptr<DriverTable> table = DriverTable::create(m_values.driverKind);
    QJsonArray array;
    for (const DriverTable::Entry &entry : table->entries()) {
        // What run refuses is not offered.
        if (entry.command && !entry.isOfferedCommand())
            continue;
        // Commands carry no value and so have no type; the text output leaves the column out for
        // them.
        const QString type = entry.command ? QString() : entry.layout.words();
        if (!m_values.json) {
            m_out << entry.name << '\t' << accessText(entry);
            if (!type.isEmpty())
                m_out << '\t' << type;
            // The values worth polling are the rest, less the identity.
            if (entry.isSetting())
                m_out << "\tsetting";
            m_out << '\n';
            // A plain value has its type in the line above already. A record gets an indented line
            // for each of its fields, under the path that get and set accept.
            if (!entry.command && entry.layout.isRecord()) {
                for (const ValueLayout::Field &field : entry.layout.fields())
                    m_out << "  " << field.path << '\t' << ValueLayout::words(field) << '\n';
            }
            continue;
        }
        QJsonObject object{{QStringLiteral("name"), entry.name},
                           {QStringLiteral("access"), accessText(entry)}};
        // The JSON form lists the fields of plain values as well, so a reader need not treat
        // records apart.
        if (!entry.command) {
            object.insert(QStringLiteral("type"), type);
            object.insert(QStringLiteral("live"), entry.live);
            object.insert(QStringLiteral("setting"), entry.isSetting());
            QJsonArray fields;
            for (const ValueLayout::Field &field : entry.layout.fields())
                fields.append(
                        QJsonObject{{QStringLiteral("field"), field.path},
                                    {QStringLiteral("kind"), ValueLayout::kindName(field.kind)}});
            object.insert(QStringLiteral("fields"), fields);
        }
        array.append(object);
    }
    if (m_values.json)
        writeJson(array);
    m_out.flush();
    return CliCommandLine::Success;
}

// Reads the values asked for and prints them after the last one has answered. One that does not
// answer ends the command with nothing on m_out, so a script never sees half a result.
int CommandRunner::get()
{
    ControlUnitLink link(m_values);
    std::unique_ptr<DriverTable> table;
    QList<DriverTable::Value> values;
    if (const int code = moduleTable(link, false, &table))
        return code;
    if (const int code = readableValues(*table, &values))
        return code;

    QJsonObject object;
    QStringList lines;
    for (const DriverTable::Value &value : std::as_const(values)) {
        const DriverTable::Entry *entry = value.entry;
        bool ok = false;
        // The image holds the raw value of the whole entry, also when a single field was asked
        // for. Arguments are read one by one, so two fields of the same record cost two reads.
        const QByteArray image = entry->read(m_values.tries, &ok);
        if (!ok)
            return noAnswer(entry->name);
        object.insert(value.name(), entry->json(value.field, image));
        // As the site would have people read them: its decimals and unit,
        // and its name for the value after them.
        for (const ValueLayout::Field &field : value.fields()) {
            // The columns are the name, the value as the site shows it, and the site's name for it
            // if there is one. The bare output at the end takes the second column out of this
            // line, so the value has to stay between the first two tabs.
            QString line = columnName(*entry, field) + QLatin1Char('\t')
                           + table->displayText(*entry, field, image);
            const QString shownName = table->presentation(*entry, field).name;
            if (!shownName.isEmpty())
                line += QLatin1Char('\t') + shownName;
            lines.append(line);
        }
    }
    if (m_values.json) {
        writeJson(object);
        return CliCommandLine::Success;
    }
    // One plain value alone prints bare, for scripts.
    if (values.size() == 1 && values.constFirst().fields().size() == 1
        && (values.constFirst().field || !values.constFirst().entry->layout.isRecord()))
        m_out << lines.constFirst().section(QLatin1Char('\t'), 1, 1) << '\n';
    else
        for (const QString &line : std::as_const(lines))
            m_out << line << '\n';
    m_out.flush();
    return CliCommandLine::Success;
}

// Checks the values given, completes a record from what the module holds, writes the whole entry
// and reads it back. The checks on names and values come before the write, so a usage error leaves
// the module unchanged.
int CommandRunner::set()
{
    ControlUnitLink link(m_values);
    std::unique_ptr<DriverTable> table;
    if (const int code = moduleTable(link, true, &table))
        return code;
    // The first argument names the target and the rest are its values: one for a plain value or a
    // single field, field=value pairs for a whole record.
    const QString name = m_values.arguments.constFirst();
    const QStringList values = m_values.arguments.mid(1);
    const DriverTable::Value target = table->value(name);
    const DriverTable::Entry *entry = target.entry;
    if (!entry)
        return unknownName(*table, name);
    if (!entry->writable)
        return usageError(entry->command ? QStringLiteral("%1 is a command: use run").arg(name)
                                         : QStringLiteral("%1 cannot be written").arg(name));

    const ValueLayout &layout = entry->layout;
    // Starts from a blank image of the right size. For a plain value the assignment below goes
    // straight into it, and that image is what gets written.
    QByteArray image = layout.zeroImage();
    QString error;
    QList<std::pair<const ValueLayout::Field *, QString>> assignments;
    if (target.field || !layout.isRecord()) {
        if (values.size() != 1)
            return usageError(QStringLiteral("%1 takes one value").arg(name));
        // The target has a single field here, be it the field of a record that was named or the
        // plain value itself.
        const ValueLayout::Field field = target.fields().constFirst();
        if (!ValueLayout::assign(field, values.constFirst(), &image, &error))
            return usageError(name + QLatin1String(": ") + error);
        // A field goes into its record as the module has it.
        if (target.field)
            assignments.append({target.field, values.constFirst()});
    } else {
        // A record is given field by field; check all before any traffic.
        QByteArray check = image;
        for (const QString &value : values) {
            // Splits at the first equals sign, so a value may contain more of them: "a=1=2" gives
            // field a the value "1=2". An argument without the sign, or starting with it, has no
            // field name and is refused below.
            const qsizetype equals = value.indexOf(QLatin1Char('='));
            const ValueLayout::Field *field = equals > 0 ? layout.field(value.left(equals))
                                                         : nullptr;
            if (!field)
                return usageError(QStringLiteral("%1 is a record: give field=value, fields: %2")
                                          .arg(name, layout.paths().join(QStringLiteral(", "))));
            if (!ValueLayout::assign(*field, value.mid(equals + 1), &check, &error))
                return usageError(name + QLatin1String(": ") + error);
            assignments.append({field, value.mid(equals + 1)});
        }
    }

    // Fields not given keep what the module has now.
    if (assignments.size() < layout.fields().size() && layout.isRecord()) {
        // A record that cannot be read cannot be completed from the module, so the user has to
        // name its fields.
        if (!entry->readable)
            return usageError(QStringLiteral("give every field of %1: %2")
                                      .arg(entry->name, layout.paths().join(QStringLiteral(", "))));
        bool ok = false;
        // The write replaces the entry as a whole, so it starts from the present contents. If the
        // module holds a=1 and b=7 and a=5 is given, the image sent has a=5 and b=7.
        image = entry->read(m_values.tries, &ok);
        if (!ok)
            return noAnswer(name);
    }
    // Puts the values over the image, which may just have been read from the module. The result is
    // not tested, as the same pairs have passed assign() above. For a plain value the list is
    // empty and the image is complete already.
    for (const auto &[field, value] : std::as_const(assignments))
        ValueLayout::assign(*field, value, &image, &error);

    bool ok = false;
    // The image goes out as a whole, also when one field of a record was named.
    entry->write(image, m_values.tries, &ok);
    if (!ok)
        return noAnswer(name);

    // An acknowledgement says only that the write arrived: the module may
    // have clamped the value, or kept bits it does not store. What it holds
    // is read back, and that is what is reported.
    QByteArray held = image;
    // An entry that cannot be read keeps in held what was sent, and the JSON output then reports
    // that.
    if (entry->readable) {
        held = entry->read(m_values.tries, &ok);
        if (!ok)
            return noAnswer(name + QLatin1String(", read back after the write"));
        QStringList differences;
        // Covers the named field alone, or the whole record when the record was the target. The
        // comparison is between the texts of asked and held values, so a difference that the text
        // does not show goes unreported.
        for (const ValueLayout::Field &field : target.fields()) {
            const QString asked = ValueLayout::text(field, image);
            const QString holds = ValueLayout::text(field, held);
            if (holds != asked)
                differences.append(QStringLiteral("%1 (asked %2)")
                                           .arg(field.path.isEmpty()
                                                        ? holds
                                                        : field.path + QLatin1Char('=') + holds,
                                                asked));
        }
        // A value the module changed is told on m_err and does not alter the exit code: the write
        // itself was answered.
        if (!differences.isEmpty()) {
            m_err << ProgramName << ": module holds " << differences.join(QStringLiteral(", "))
                  << '\n';
            m_err.flush();
        }
    }
    if (m_values.json)
        writeJson(QJsonObject{{name, entry->json(target.field, held)}});
    return CliCommandLine::Success;
}

// Sends one command to the module. moduleTable() is told that this is a write, so a --driver that
// disagrees with the module is refused before the command goes out.
int CommandRunner::runCommand()
{
    ControlUnitLink link(m_values);
    std::unique_ptr<DriverTable> table;
    if (const int code = moduleTable(link, true, &table))
        return code;
    const QString name = m_values.arguments.constFirst();
    const DriverTable::Entry *entry = table->entry(name);
    if (!entry)
        return unknownName(*table, name);
    if (!entry->command)
        return usageError(QStringLiteral("%1 is a property: use get or set").arg(name));
    // The same test by which list leaves commands out, so what list shows and what run accepts
    // stay in step.
    if (!entry->isOfferedCommand())
        return usageError(QStringLiteral("%1 is not run on its own: the firmware load sends it "
                                         "(load-firmware)")
                                  .arg(name));
    bool ok = false;
    entry->execute(m_values.tries, &ok);
    if (!ok)
        return noAnswer(name);
    // Without --json a command that was answered prints nothing, and success shows in the exit
    // code.
    if (m_values.json)
        writeJson(
                QJsonObject{{QStringLiteral("command"), name}, {QStringLiteral("answered"), true}});
    return CliCommandLine::Success;
}

// Prints a line of values at a fixed interval until the count is reached or the user interrupts. A
// value that is not answered does not stop it, but makes the program end with RuntimeError.
int CommandRunner::monitor()
{
    ControlUnitLink link(m_values);
    std::unique_ptr<DriverTable> table;
    QList<DriverTable::Value> values;
    if (const int code = moduleTable(link, false, &table))
        return code;
    if (const int code = readableValues(*table, &values))
        return code;

    InterruptWatch interrupt;
    // The header goes through values and fields in the same nested order as the cells further
    // down. Both loops have to change together, or the columns no longer match their names.
    if (!m_values.json) {
        QStringList header{QStringLiteral("time")};
        for (const DriverTable::Value &value : std::as_const(values))
            for (const ValueLayout::Field &field : value.fields()) {
                // The cells stay bare numbers; the site's unit goes in the
                // header.
                const DriverTable::Entry &entry = *value.entry;
                const QString unit = table->presentation(entry, field).unit;
                header.append(
                        unit.isEmpty()
                                ? columnName(entry, field)
                                : QStringLiteral("%1 [%2]").arg(columnName(entry, field), unit));
            }
        m_out << header.join(QLatin1Char('\t')) << '\n';
        m_out.flush();
    }

    // Remembers a missed answer over the whole run, as the loop goes on after it and the exit code
    // is settled at the end.
    bool missed = false;
    // Measures the grid of the lines. It is apart from the wall clock that the time column shows,
    // so setting the system clock does not shift the interval.
    QElapsedTimer clock;
    clock.start();
    // A negative count runs until interrupted. The first line is due at zero and so is printed
    // without a wait.
    for (qint64 line = 0; m_values.count < 0 || line < m_values.count; ++line) {
        // Lines start on a fixed grid, so slow answers do not drift the
        // time column; a line that overran its slot starts the next at once.
        const qint64 due = line * m_values.intervalMs;
        cuEventWait::until([&] { return interrupt.isInterrupted(); },
                           int(qMax<qint64>(0, due - clock.elapsed())));
        // An interruption during the wait ends the run before a new line is begun. One that comes
        // during the reads lets that line be completed, so no line is cut short.
        if (interrupt.isInterrupted())
            break;
        // Taken once per line, so that the time column and a message about a missed value carry
        // the same stamp.
        const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
        QStringList cells{time};
        QJsonObject object{{QStringLiteral("time"), time}};
        for (const DriverTable::Value &value : std::as_const(values)) {
            const DriverTable::Entry *entry = value.entry;
            bool ok = false;
            const QByteArray image = entry->read(m_values.tries, &ok);
            if (!ok) {
                missed = true;
                m_err << ProgramName << ": no answer for " << value.name() << " at " << time
                      << '\n';
                m_err.flush();
            }
            // A missed value is null in JSON and an empty cell per field in the text, so the keys
            // and the number of columns stay the same from line to line.
            object.insert(value.name(), ok ? entry->json(value.field, image) : QJsonValue());
            for (const ValueLayout::Field &field : value.fields())
                cells.append(ok ? ValueLayout::text(field, image,
                                                    table->presentation(*entry, field).decimals)
                                : QString());
        }
        if (m_values.json) {
            writeJson(object);
        } else {
            m_out << cells.join(QLatin1Char('\t')) << '\n';
            m_out.flush();
        }
    }
    return missed ? CliCommandLine::RuntimeError : CliCommandLine::Success;
}

// Switches the relays over a direct link, or with no action just shows them. The actions end in
// the same closing part, which reads the relays back and prints them, unless an error has ended
// the command before.
int CommandRunner::relay()
{
    if (!m_values.serviceUrl.isEmpty())
        return relayThroughService();
    ControlUnitLink link(m_values);
    QString error;
    if (!link.open(&error))
        return runtimeError(error);
    // Comes before the first relay request, so a module without relays is not sent one. --force
    // does not skip it.
    if (const int code = checkRelays(link))
        return code;
    TempDriverM1 driver;
    link.bind(&driver, m_values.bus);
    // Each relay's level of "on": --active-low for both when given, else
    // the site's for that relay, else high.
    const SiteFile::Module *const site = siteModule(link, m_values.bus);
    std::array<bool, cRelaysStatus::RelayCount> activeLevel{};
    for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
        const std::optional<bool> sited = site ? site->relayLevel(index) : std::nullopt;
        // With --active-low both levels are false. Without it, a site that gives low for relay1
        // and nothing for relay0 leads to true for relay0 and false for relay1.
        activeLevel[size_t(index)] = m_values.activeLow ? false : sited.value_or(true);
    }
    // Empty when no action was given; no branch below then matches and the relays are just read.
    const QString action = m_values.arguments.value(0);

    if (action == QLatin1String("on") || action == QLatin1String("off")) {
        const bool on = action == QLatin1String("on");
        const uint8_t mask = uint8_t(m_values.relayMask);
        // The mask names only the chosen relays, so the other keeps its state.
        uint8_t states = 0;
        for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
            // The bit is the level to drive, not the state asked for. With relay0 active high and
            // relay1 active low, "on" gives binary 01 and "off" gives binary 10.
            if (on == activeLevel[size_t(index)])
                states |= uint8_t(1 << index);
        }
        // Clears the levels of relays that were not chosen. In the example above, "on" for relay1
        // alone has mask binary 10 and states 00, which drives relay1 low and so switches it on.
        const cRelaysStatus relays(mask, uint8_t(states & mask));
        bool ok = false;
        driver.relaysStatus()->writeSync(relays, &ok, m_values.tries);
        if (!ok)
            return noAnswer(QStringLiteral("relaysStatus"));
    } else if (action == QLatin1String("off-for")) {
        bool ok = false;
        // The states read are not used at this point: a module that does not answer is to end the
        // command before a timing starts.
        driver.relaysStatus()->readSync(&ok, m_values.tries);
        if (!ok)
            return noAnswer(QStringLiteral("relaysStatus"));
        InterruptWatch interrupt;
        // One control per level: a control switches all of its relays
        // the same way.
        std::vector<std::unique_ptr<AdvancedRelayControl>> controls;
        // Runs parallel to controls: the mask at an index names the relays of the control at that
        // index, which the messages below need.
        std::vector<int> masks;
        for (const bool level : {true, false}) {
            int mask = 0;
            for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
                // Two chosen relays of the same level share one control with mask 3. With
                // different levels, relay0 high and relay1 low, there are two controls with masks
                // 1 and 2.
                if ((m_values.relayMask & (1 << index)) && activeLevel[size_t(index)] == level)
                    mask |= 1 << index;
            }
            if (mask != 0) {
                controls.push_back(std::make_unique<AdvancedRelayControl>(&driver, mask, level));
                masks.push_back(mask);
            }
        }
        size_t finished = 0;
        // The connections are made before a control is started, so that an early end is counted as
        // well.
        for (const auto &control : controls)
            QObject::connect(control.get(), &AdvancedRelayControl::processFinished, control.get(),
                             [&finished] { ++finished; });
        for (const auto &control : controls)
            control->temporarySetRelayOff(m_values.arguments.at(1).toUInt());
        cuEventWait::until([&] { return finished == controls.size() || interrupt.isInterrupted(); });
        // Judged by the count and not by the interruption: if the controls were done when it came,
        // the command goes on to the switch-back below.
        if (finished != controls.size()) {
            for (const auto &control : controls)
                control->stop();
            return runtimeError(QStringLiteral("interrupted: the relay is switched on again"));
        }
        // The timing is over; a switch-back the module did not take is
        // tried again by the control, for a while.
        const auto pending = [&controls] {
            return std::any_of(controls.cbegin(), controls.cend(),
                               [](const auto &control) { return control->isPending(); });
        };
        // Ends when nothing is pending, after SwitchBackWaitMs or at an interruption. In the last
        // two cases what is still pending is reported below.
        cuEventWait::until([&] { return !pending() || interrupt.isInterrupted(); },
                           SwitchBackWaitMs);
        QStringList notBack;
        // Two separate things can be wrong with a control: its relays were never off, or they are
        // not back on. Both are gathered, so that one does not hide the other.
        for (size_t control = 0; control < controls.size(); ++control) {
            QStringList names;
            for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
                if (masks.at(control) & (1 << index))
                    names.append(relayName(index));
            }
            // Back on as asked, yet never off: the off-for did not happen.
            if (const QString missed = controls.at(control)->missedSwitchOff(); !missed.isEmpty()) {
                for (const QString &name : std::as_const(names))
                    notBack.append(QStringLiteral("%1 switch off not acknowledged: %2")
                                           .arg(name, missed));
            }
            if (controls.at(control)->isPending())
                notBack.append(QStringLiteral("%1 not back on: %2")
                                       .arg(names.join(QLatin1String(" and ")),
                                            controls.at(control)->pendingReason()));
        }
        // Returns before the relays are read back, so in this case no states are printed on m_out.
        if (!notBack.isEmpty())
            return runtimeError(notBack.join(QLatin1String("; ")));
    }

    bool ok = false;
    const cRelaysStatus relays = driver.relaysStatus()->readSync(&ok, m_values.tries);
    if (!ok)
        return noAnswer(QStringLiteral("relaysStatus"));
    std::array<bool, cRelaysStatus::RelayCount> on{};
    QStringList names;
    QStringList unswitched;
    for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
        // Turns levels back into states: a relay is on when its level equals its active one. An
        // active-low relay that reads low is therefore on.
        on[size_t(index)] = relays[index] == activeLevel[size_t(index)];
        // An empty name is appended where the site has none, which keeps the names in line with
        // the relay indexes.
        names.append(site && index < site->relays.size() ? site->relays.at(index).name : QString());
        // An acknowledged write counts once the relay reads back as asked.
        if ((action == QLatin1String("on") || action == QLatin1String("off"))
            && (m_values.relayMask & (1 << index))
            && on[size_t(index)] != (action == QLatin1String("on")))
            unswitched.append(relayName(index));
    }
    // The states are printed even when a relay did not switch, so the user sees what the module
    // has before the error.
    writeRelays(on, names);
    if (!unswitched.isEmpty())
        return runtimeError(QStringLiteral("%1 of module %2 did not switch %3")
                                    .arg(unswitched.join(QLatin1String(" and ")))
                                    .arg(m_values.bus)
                                    .arg(action));
    return CliCommandLine::Success;
}

// The common output of the direct path and the service path. Text lines carry the relay, "on" or
// "off" and the name if it is not empty; the JSON object holds the states without the names. A
// list of names that is too short counts as empty names.
void CommandRunner::writeRelays(const std::array<bool, cRelaysStatus::RelayCount> &on,
                                const QStringList &names)
{
    QJsonObject object;
    for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
        object.insert(relayName(index), on[size_t(index)]);
        if (!m_values.json) {
            m_out << relayName(index) << '\t' << (on[size_t(index)] ? "on" : "off");
            if (!names.value(index).isEmpty())
                m_out << '\t' << names.value(index);
            m_out << '\n';
        }
    }
    if (m_values.json)
        writeJson(object);
    m_out.flush();
}

// The relay command by way of the service. Relays are named and states given as on or off, without
// levels, which are the service's matter. state holds the latest answer and is read again by the
// helpers below after each request.
int CommandRunner::relayThroughService()
{
    m_service = std::make_unique<ServiceClient>(m_values.serviceUrl, m_values.tokenFile);
    const QString path = QStringLiteral("/api/v1/modules/%1/relays").arg(m_values.bus);
    const QString action = m_values.arguments.value(0);
    QJsonObject state;
    bool ok = false;
    // Per relay, why its switch-off was pending at the last look during
    // the timing; empty once it was made.
    std::array<QString, cRelaysStatus::RelayCount> missedOff;
    // The service took an off-for: its relays come back on by the service,
    // seen or not.
    bool timed = false;
    if (action == QLatin1String("on") || action == QLatin1String("off")) {
        QJsonObject body;
        // Puts the chosen relays into the body and leaves the others out. Mask 2 with "on" gives
        // {"relay1": true}.
        for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
            if (m_values.relayMask & (1 << index))
                body.insert(relayName(index), action == QLatin1String("on"));
        }
        ok = m_service->request("PUT", path, body, &state);
    } else if (action == QLatin1String("off-for")) {
        QJsonArray relays;
        for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
            if (m_values.relayMask & (1 << index))
                relays.append(relayName(index));
        }
        // Mask 3 with 5000 gives both relay names and a durationMs of 5000. The cast is needed
        // because QJsonValue has no constructor for an unsigned number.
        const QJsonObject body{{QStringLiteral("relays"), relays},
                               {QStringLiteral("durationMs"),
                                qint64(m_values.arguments.at(1).toUInt())}};
        // The service switches them back on by itself; this waits for that,
        // and an interruption has it done at once.
        InterruptWatch interrupt;
        ok = m_service->request("POST", path + QStringLiteral("/off-for"), body, &state);
        // Kept apart from ok, which a later poll may set to false: once the service has taken the
        // order, a lost connection must be reported as relays whose return is not confirmed.
        timed = ok;
        // A switch-off still pending when its relay is due back on was never
        // made: the switch-back that follows may read back as asked all the
        // same.
        const auto noteSwitchOff = [this, &state, &missedOff] {
            // Runs at each look while a relay is being timed and overwrites the reason, so a
            // switch-off made on a later try clears it. Once backOnInMs is gone the entry is left
            // alone and keeps what the last look found.
            const QJsonArray relays = state.value(QLatin1String("relays")).toArray();
            for (int index = 0; index < relays.size() && index < cRelaysStatus::RelayCount;
                 ++index) {
                const QJsonValue relay = relays.at(index);
                if ((m_values.relayMask & (1 << index))
                    && relay[QLatin1String("backOnInMs")].isDouble())
                    missedOff[size_t(index)] = relay[QLatin1String("pending")].toString();
            }
        };
        const auto timing = [this, &state] {
            // True as long as a chosen relay has a number in backOnInMs, which is how the
            // service's answer shows a timing still under way.
            const QJsonArray relays = state.value(QLatin1String("relays")).toArray();
            for (int index = 0; index < relays.size(); ++index) {
                if ((m_values.relayMask & (1 << index))
                    && relays.at(index)[QLatin1String("backOnInMs")].isDouble())
                    return true;
            }
            return false;
        };
        while (ok && timing()) {
            noteSwitchOff();
            cuEventWait::until([&interrupt] { return interrupt.isInterrupted(); }, ServicePollMs);
            if (interrupt.isInterrupted()) {
                // Whether or not the service takes the order to end the timing, an interrupted
                // command ends with RuntimeError; the message tells the two apart.
                if (!m_service->request("DELETE", path + QStringLiteral("/off-for"), {}, &state))
                    return runtimeError(m_service->error());
                return runtimeError(QStringLiteral("interrupted: the relay is switched on again"));
            }
            // A poll that fails ends the loop with ok false, and the branch on timed further down
            // reports it.
            ok = m_service->request("GET", path, {}, &state);
        }
    } else {
        ok = m_service->request("GET", path, {}, &state);
    }
    // The service tries a switch the module did not take again: one that
    // is still pending after a while has not been made.
    const auto pendingRelays = [this, &state] {
        // Lists the chosen relays whose last switch is still pending, with the service's reason.
        // It looks at state when it is called, so its result changes with the latest answer.
        QStringList pending;
        const QJsonArray relays = state.value(QLatin1String("relays")).toArray();
        for (int index = 0; index < relays.size(); ++index) {
            const QString reason = relays.at(index)[QLatin1String("pending")].toString();
            if ((m_values.relayMask & (1 << index)) && !reason.isEmpty())
                pending.append(QStringLiteral("%1 %2").arg(relayName(index), reason));
        }
        return pending;
    };
    // The timing is over here, and the service may still be trying to switch back on. It is given
    // up to SwitchBackWaitMs, while a plain on or off goes straight to the report.
    if (ok && action == QLatin1String("off-for")) {
        QElapsedTimer waited;
        waited.start();
        while (ok && !pendingRelays().isEmpty() && waited.elapsed() < SwitchBackWaitMs) {
            // The condition is never true, so this waits out the poll interval.
            cuEventWait::until([] { return false; }, ServicePollMs);
            ok = m_service->request("GET", path, {}, &state);
        }
    }
    if (!ok && timed) {
        // The order was taken but its end could not be seen, so the message names the chosen
        // relays next to the service's error.
        QStringList timedRelays;
        for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
            if (m_values.relayMask & (1 << index))
                timedRelays.append(relayName(index));
        }
        return runtimeError(
                QStringLiteral("%1 back on pending: %2")
                        .arg(timedRelays.join(QLatin1String(" and ")), m_service->error()));
    }
    if (!ok)
        return runtimeError(m_service->error());

    std::array<bool, cRelaysStatus::RelayCount> on{};
    QStringList names;
    // The relays' names as the site of the command line gives them, else as
    // the service's does; their levels are the service's alone.
    const SiteFile::Module *site = serviceSiteModule();
    const QJsonArray relays = state.value(QLatin1String("relays")).toArray();
    for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
        on[size_t(index)] = relays.at(index)[QLatin1String("on")].toBool();
        // The name from the site file of the command line comes first; where that is missing or
        // empty, the one in the service's answer is used.
        const QString sited = site && index < site->relays.size() ? site->relays.at(index).name
                                                                  : QString();
        names.append(sited.isEmpty() ? relays.at(index)[QLatin1String("name")].toString() : sited);
    }
    writeRelays(on, names);
    if (action == QLatin1String("off-for")) {
        // The service tells a switch-off it never got taken, also one the
        // polls during the timing did not see pending.
        for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
            // A reason given here replaces the one noted during the polls, and an empty one leaves
            // that note in place.
            const QString missed = relays.at(index)[QLatin1String("switchOffMissed")].toString();
            if ((m_values.relayMask & (1 << index)) && !missed.isEmpty())
                missedOff[size_t(index)] = missed;
        }
    }
    // A plain query is left out: it shows the states and succeeds. For the three actions, a switch
    // that was not made turns into an error after the states are printed.
    if (action == QLatin1String("on") || action == QLatin1String("off")
        || action == QLatin1String("off-for")) {
        QStringList pending;
        for (int index = 0; index < cRelaysStatus::RelayCount; ++index) {
            // Filled by off-for alone, so for on and off just the pending switches appended next
            // can lead to an error.
            if (!missedOff[size_t(index)].isEmpty())
                pending.append(
                        QStringLiteral("%1 %2").arg(relayName(index), missedOff[size_t(index)]));
        }
        pending.append(pendingRelays());
        if (!pending.isEmpty())
            return runtimeError(pending.join(QLatin1String("; ")));
    }
    return CliCommandLine::Success;
}

// Runs a temperature recycle over a direct link and follows it to its end. The modules are checked
// first, then the SSPD drivers are set up, then the sequencer is started. The wait goes on until
// the sequencer is idle again, also after an interruption.
int CommandRunner::recycle()
{
    if (!m_values.serviceUrl.isEmpty())
        return recycleThroughService();
    ControlUnitLink link(m_values);
    QString error;
    if (!link.open(&error))
        return runtimeError(error);
    // --force does not skip this check: it covers the SSPD modules, not the module with the
    // relays.
    if (const int code = checkRelays(link))
        return code;
    TempDriverM1 driver;
    link.bind(&driver, m_values.bus);
    bool ok = false;
    driver.relaysStatus()->readSync(&ok, m_values.tries);
    if (!ok)
        return noAnswer(QStringLiteral("relaysStatus"));

    // The detectors the recycle is to protect must be there: heating with a
    // module missing, or of another kind than its flag writes assume, would
    // go through every phase without protecting anything.
    if (!m_values.force) {
        for (const CliCommandLine::SspdModule &module : m_values.sspdModules) {
            // The first module that is missing or of another kind ends the command, before the
            // sequencer exists.
            if (const int code = checkSspdModule(link, module))
                return code;
        }
    }

    // The SSPD drivers come from the same tables that get and set use.
    std::vector<std::unique_ptr<DriverTable>> sspdTables;
    // Plain pointers to drivers reached through sspdTables. The tables and this list are declared
    // before the sequencer and so are destroyed after it, and that order has to be kept.
    QList<QObject *> sspdDrivers;
    for (const CliCommandLine::SspdModule &module : m_values.sspdModules) {
        sspdTables.push_back(DriverTable::create(module.kind));
        link.bind(sspdTables.back()->driver(), module.address);
        sspdDrivers.append(sspdTables.back()->driver());
    }

    InterruptWatch interrupt;
    ProgressBar bar(m_err, m_terminal && !m_values.json);
    // The site's levels, where it gives them, are what "on" means for the
    // relays here as for the relay command.
    const SiteFile::Module *site = siteModule(link, m_values.bus);
    const auto levels = site ? TemperatureRecycleInterface::RelayLevels::given(site->relayLevel(0),
                                                                               site->relayLevel(1))
                             : TemperatureRecycleInterface::RelayLevels();
    // Gets the address of the driver list, so the list must stay in place for as long as the
    // sequencer lives.
    TemperatureRecycleInterface sequencer(&driver, &sspdDrivers, levels);
    using State = TemperatureRecycleInterface::TemperatureRecycleState;
    bool started = false;
    bool finished = false;
    bool aborted = false;
    QObject::connect(&sequencer, &TemperatureRecycleInterface::stateChanged, &sequencer,
                     [&](State state) {
                         // Noted as it passes, since the run goes on to Idle afterwards and that
                         // last state no longer tells an aborted run from a complete one.
                         if (state == TemperatureRecycleInterface::ProcessAborted)
                             aborted = true;
                         if (state == TemperatureRecycleInterface::Idle) {
                             // Idle ends the wait once a start has been attempted; an Idle
                             // reported before that does not count.
                             finished = started;
                             return;
                         }
                         const QString text = TemperatureRecycleInterface::stateText(state);
                         // The bar is closed before a state is written, so that the line does not
                         // run into it on the terminal.
                         bar.finish();
                         if (m_values.json) {
                             writeJson(QJsonObject{{QStringLiteral("state"), text}});
                         } else {
                             m_out << QDateTime::currentDateTime().toString(Qt::ISODate) << '\t'
                                   << text << '\n';
                             m_out.flush();
                         }
                     });
    QObject::connect(&sequencer, &TemperatureRecycleInterface::progress, &sequencer,
                     [&](uint32_t value) {
                         // Multiplied in 64 bits, as a 32-bit product overflows from a value of
                         // 42949673 on.
                         const int percent = int(quint64(value) * 100
                                                 / TemperatureRecycleInterface::ProgressScale);
                         // Negative when there is no time to show, which leaves the text empty.
                         // Otherwise milliseconds are rounded up to seconds: 2001 shows as 3 s and
                         // 1 as 1 s, so 0 appears at the very end alone.
                         const qint64 left = sequencer.remainingTime();
                         bar.show(percent, left < 0 ? QString()
                                                    : QStringLiteral("%1 s left in this phase")
                                                              .arg((left + 999) / 1000));
                     });
    // An abort while the start is still saving and setting up the SSPD
    // modules would be undone by the heating that follows it, and one while
    // the flags are being put back would start requests inside those of the
    // restore: the first waits for the start to return, the second is not
    // needed.
    bool starting = true;
    // Reached in two ways: by the signal of the interruption, and by the call after the start for
    // an interruption that came while starting was still true.
    const auto abort = [&] {
        const State state = sequencer.state();
        if (!starting && state != TemperatureRecycleInterface::FinishRecycling
            && state != TemperatureRecycleInterface::Idle
            && state != TemperatureRecycleInterface::ProcessAborted)
            sequencer.abortRecycle();
    };
    QObject::connect(&interrupt, &InterruptWatch::interrupted, &sequencer, abort);

    // Set before the call, as the sequencer may report states while startRecycle() is still
    // running.
    started = true;
    QString refusal;
    QObject::connect(&sequencer, &TemperatureRecycleInterface::refused, &sequencer,
                     [&refusal](const QString &reason) { refusal = reason; });
    // On refusal the reason has arrived through the refused signal by now, which is why that is
    // connected before the call.
    if (!sequencer.startRecycle(m_values.heatingMs, m_values.thermalizationMs, m_values.coolingMs))
        return runtimeError(QStringLiteral("recycle refused: %1").arg(refusal));
    starting = false;
    // Makes up for an interruption during the start, whose signal abort ignored at the time.
    if (interrupt.isInterrupted())
        abort();
    // An interruption does not end this wait. Leaving here would destroy the sequencer while
    // relays and flags are still being put back.
    cuEventWait::until([&] { return finished; });
    bar.finish();
    // Tested before aborted: a run that was aborted and could not put things back has to name what
    // is left undone, which the message for an abort would hide.
    if (sequencer.failed())
        return recycleFailed(sequencer.undoneAtEnd());
    if (aborted)
        return runtimeError(QStringLiteral("recycle aborted: relays on, SSPD flags put back"));
    return CliCommandLine::Success;
}

// Shared by the direct path and the service path, so both report a failed recycle in the same
// words.
int CommandRunner::recycleFailed(const QStringList &undone)
{
    return runtimeError(
            QStringLiteral("recycle failed, left undone: %1").arg(undone.join(QLatin1String("; "))));
}

// Has the service run the recycle and prints its states as the direct path does. The loop prints
// new events, shows the progress, passes an interruption on and polls again until the service no
// longer reports it as running.
int CommandRunner::recycleThroughService()
{
    m_service = std::make_unique<ServiceClient>(m_values.serviceUrl, m_values.tokenFile);
    const QString path = QStringLiteral("/api/v1/modules/%1/recycle").arg(m_values.bus);
    QJsonArray sspd;
    for (const CliCommandLine::SspdModule &module : m_values.sspdModules)
        sspd.append(QJsonObject{{QStringLiteral("address"), module.address},
                                {QStringLiteral("kind"), module.kind}});
    // The SSPD modules are not checked on this path; the kinds and the force flag go along in the
    // body instead.
    const QJsonObject body{{QStringLiteral("heatingMs"), qint64(m_values.heatingMs)},
                           {QStringLiteral("thermalizationMs"), qint64(m_values.thermalizationMs)},
                           {QStringLiteral("coolingMs"), qint64(m_values.coolingMs)},
                           {QStringLiteral("sspd"), sspd},
                           {QStringLiteral("force"), m_values.force}};
    // Set up before the request, so that an interruption while it is under way is seen in the loop
    // below.
    InterruptWatch interrupt;
    QJsonObject status;
    if (!m_service->request("POST", path, body, &status))
        return runtimeError(m_service->error());

    // The service runs the recycle; this follows it, and an interruption
    // has it aborted there.
    ProgressBar bar(m_err, m_terminal && !m_values.json);
    // The number of events dealt with so far, kept from poll to poll. After two events, an answer
    // that holds three prints the third alone; this relies on the service adding events at the
    // end.
    qsizetype shown = 0;
    bool abortAsked = false;
    for (;;) {
        const QJsonArray events = status.value(QLatin1String("events")).toArray();
        for (; shown < events.size(); ++shown) {
            const QString state = events.at(shown)[QLatin1String("state")].toString();
            // Idle is left out as on the direct path, yet it still counts as shown and is not
            // looked at again.
            if (state.isEmpty() || state == QLatin1String("Idle"))
                continue;
            bar.finish();
            if (m_values.json) {
                writeJson(QJsonObject{{QStringLiteral("state"), state}});
            } else {
                // The service's time has milliseconds; it is converted to the form without them
                // that the direct path prints.
                m_out << QDateTime::fromString(events.at(shown)[QLatin1String("time")].toString(),
                                               Qt::ISODateWithMs)
                                 .toString(Qt::ISODate)
                      << '\t' << state << '\n';
                m_out.flush();
            }
        }
        // Tested after the events are printed, so that states arriving with the last answer are
        // not lost.
        if (!status.value(QLatin1String("running")).toBool())
            break;
        const QJsonValue left = status.value(QLatin1String("phaseRemainingMs"));
        // The progress is a fraction here: 0.42 shows as 42 percent. The time left is rounded up
        // as on the direct path, so 1500 ms shows as 2 s.
        bar.show(int(status.value(QLatin1String("progress")).toDouble() * 100),
                 left.isDouble() ? QStringLiteral("%1 s left in this phase")
                                           .arg((qint64(left.toDouble()) + 999) / 1000)
                                 : QString());
        cuEventWait::until([&interrupt] { return interrupt.isInterrupted(); }, ServicePollMs);
        QJsonObject answer;
        // Sends the abort once. The loop then goes on, since the recycle is over just when the
        // service says so. The answer goes into an object of its own and leaves status untouched.
        if (interrupt.isInterrupted() && !abortAsked) {
            abortAsked = true;
            // One that ended meanwhile is refused, and its end shows next.
            m_service->request("DELETE", path, {}, &answer);
        }
        if (!m_service->request("GET", path, {}, &status))
            return runtimeError(m_service->error());
    }
    bar.finish();
    const QString ended = status.value(QLatin1String("ended")).toString();
    // An end other than "failed" or "aborted" counts as success.
    if (ended == QLatin1String("failed")) {
        QStringList undone;
        for (const QJsonValue &text : status.value(QLatin1String("undoneAtEnd")).toArray())
            undone.append(text.toString());
        return recycleFailed(undone);
    }
    if (ended == QLatin1String("aborted"))
        return runtimeError(QStringLiteral("recycle aborted: relays on, SSPD flags put back"));
    return CliCommandLine::Success;
}

// Makes sure the module answers and has relays, for the relay and recycle commands on a direct
// link. Both failures say that nothing was sent, so callers have to run this before their first
// relay request.
int CommandRunner::checkRelays(const ControlUnitLink &link)
{
    const std::optional<ModuleKind::Identified> identified = identifyKind(link, m_values.bus);
    if (!identified)
        return noAnswer(QStringLiteral("identify: nothing sent"));
    if (!ModuleKind::hasRelays(identified->kind))
        return runtimeError(ModuleKind::noRelaysText(m_values.bus, identified->kind)
                            + QLatin1String(": nothing sent"));
    return CliCommandLine::Success;
}

// Tells whether the module at an SSPD address is there and of the kind given for it. The question
// of --force is the caller's: recycle() does not call this when it is set.
int CommandRunner::checkSspdModule(const ControlUnitLink &link,
                                   const CliCommandLine::SspdModule &module)
{
    const std::optional<ModuleKind::Identified> identified = identifyKind(link, module.address);
    if (!identified)
        return runtimeError(QStringLiteral("no answer from the SSPD module at bus %1 of %2: "
                                           "recycle not started (--force runs it anyway)")
                                    .arg(module.address)
                                    .arg(link.description()));
    if (identified->kind == module.kind)
        return CliCommandLine::Success;
    // Names what the module reports next to what was asked for, so the user can see whether the
    // address or the kind is wrong. The lookup of the title relies on module.kind being a kind the
    // catalogue knows.
    return runtimeError(QStringLiteral("the module at bus %1 is %2 %3 (%4), not an %5: "
                                       "recycle not started (--force runs it anyway)")
                                .arg(module.address)
                                .arg(identified->type, identified->modification, identified->kind,
                                     ModuleKind::find(module.kind)->title));
}

// Loads a firmware file into the module on the serial port. The steps that can fail without
// touching the module come first.
int CommandRunner::loadFirmware()
{
    const QString path = m_values.arguments.constFirst();
    QString error;
    // A file that is no usable image is found before the line or the loader is set up, and counts
    // as a usage error.
    if (!Bootloader::checkImage(path, &error))
        return usageError(error);
    // The loader is given the name of the port and not a ControlUnitLink, so the direction line
    // has to be prepared here on its own.
    if (!ControlUnitLink::prepareDirectionLine(m_values, &error))
        return runtimeError(error);

    InterruptWatch interrupt;
    ProgressBar bar(m_err, m_terminal && !m_values.json);
    Bootloader loader;
    loader.setPortName(m_values.serialPort);
    loader.setWaitForDevice(m_values.waitForDevice);
    QObject::connect(&interrupt, &InterruptWatch::interrupted, &loader, &Bootloader::cancel);
    // Follows the loader and writes its course to the bar and m_err, or as JSON through
    // writeJson(), which keeps those lines in the form of the other commands. It is created before
    // the load starts, so as to see it from the beginning.
    FirmwareLoadReport report(&loader, m_err, bar, m_values.json,
                              [this](const QJsonObject &object) { writeJson(object); });

    loader.loadFirmware(path);
    report.finish();
    // Tested before the report, so that a load the user stopped is told as cancelled and not as
    // failed.
    if (interrupt.isInterrupted())
        return runtimeError(QStringLiteral("firmware load cancelled"));
    // Adds no message of its own: the report has m_err and tells the failure.
    if (report.failed())
        return CliCommandLine::RuntimeError;
    if (m_values.json)
        writeJson(QJsonObject{{QStringLiteral("loaded"), path}});
    return CliCommandLine::Success;
}
