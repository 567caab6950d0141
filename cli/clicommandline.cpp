/*
 * Turns the words of a command line into checked values or one error text, and builds the help
 * from the same table of commands. parse() clears the last result, finds the command in the second
 * word, builds a parser holding that command's options, and moves negative numbers to where the
 * parser leaves them alone. readValues() then reads the connection, the command's own options and
 * the positional arguments, stopping at the first failure. Later steps test values that earlier
 * ones stored, so their order matters. helpText() works from the command and parser that parse()
 * leaves behind.
 */
#include "clicommandline.h"

#include "controlunitaddress.h"
#include "cratescan.h"
#include "cutcpsocketiointerface.h"
#include "drivertable.h"
#include "durationbound.h"
#include "serviceclient.h"
#include "sitefile.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {
const char ProgramName[] = "thermivex-cli";

// A row of the command table. The strings are read without a null check, so a text that a row
// lacks must be an empty string; the initializer of details sees to that for rows with four
// entries, such as identify.
struct CommandInfo
{
    // infoOf() returns the first row with a given command, while the loops in parse() keep the
    // last row with a matching name, so neither may occur twice in the table.
    CliCommandLine::Command command;
    const char *name;
    const char *arguments;
    const char *summary;
    // Follows the summary in the command's help.
    const char *details = "";
};

// The order of the overview.
const CommandInfo Commands[] = {
        {CliCommandLine::Discover, "discover", "",
         "Find the control units on the local network by broadcast.",
         "Sends a request on every broadcast-capable interface and lists the units that "
         "answer within a fifth of a second, one address a line. Exits with 1 when none "
         "answers."},
        {CliCommandLine::Identify, "identify", "",
         "Show type, modification, versions, description and UDID of the module at --bus."},
        {CliCommandLine::Scan, "scan", "",
         "Find the modules of a unit: identify every bus address from --first to --last.",
         "Each address is asked once, with the answer time-out of --timeout; a line a "
         "module that answered gives its address, the driver kind its identity asks for, "
         "type, modification, hardware and firmware versions, UDID and description, "
         "tab-separated. With --json, a list of objects. Exits with 1 when no module "
         "answers."},
        {CliCommandLine::List, "list", "",
         "Show the driver kinds, or with --driver the properties and commands of one.",
         "Each line gives the name, the access (read, write, read/write or command) and "
         "the type; the fields of a record follow, indented, with their kinds."},
        {CliCommandLine::Get, "get", "<property>...",
         "Read properties of the module, by the names that list shows, or a field of a "
         "record as record.field.",
         "One plain value prints bare; otherwise each value, and each field of a record, "
         "prints as a line of name, tab, value (data.temperature\t4.2)."},
        {CliCommandLine::Set, "set", "<property> <value> | <property> <field>=<value>...",
         "Write a property; a record by its fields (or one as record.field), the others kept "
         "as the module has them.",
         "Numbers are decimal (hexadecimal with 0x for bytes), bools true/false/on/off/1/0. "
         "A record takes field=value pairs, nested fields dotted (pair0.first=1.5); when "
         "fields are left out the record is read first and written back whole with the "
         "given fields changed. The module's acknowledgement is awaited and the property "
         "read back: with --json what the module holds is printed, and a value it holds "
         "other than the one asked for is reported on stderr. A negative number is a value, "
         "not an option; nan and inf are refused."},
        {CliCommandLine::Run, "run", "<command>", "Send a command without payload (init, ...)."},
        {CliCommandLine::Monitor, "monitor", "<property>...",
         "Read properties at an interval and write tab-separated lines.",
         "A header line names the columns: time (local ISO 8601 with milliseconds), then "
         "each property, a record by its fields. A reading that gets no answer leaves its "
         "cells empty, is reported on stderr, and makes the exit code 1. Runs until "
         "--count lines are written or the program is interrupted. With --json, one "
         "object a line."},
        {CliCommandLine::Relay, "relay", "[on | off | off-for <ms>]",
         "Show or switch the relays of a temperature module M1.",
         "Without an action the states of relay0 and relay1 are shown. on and off switch "
         "the relays of --relay and leave the other as it is; off-for switches off, waits, "
         "and switches on again (interrupted, it switches on at once). A relay is on when "
         "its bit is set, or clear with --active-low. Through --service the service's site "
         "gives each relay's level, and the service switches back on by itself."},
        {CliCommandLine::Recycle, "recycle", "",
         "Run a cryostat recycle with a temperature module M1 and SSPD modules.",
         "The temperature module is the one at --bus. Every SSPD module given is "
         "identified first: one that does not answer, or is no SSPD module of the "
         "modification given, stops the command before anything is switched (exit code "
         "1) unless --force. Each phase is printed as it starts, with a progress bar on "
         "a terminal. Interrupted (Ctrl-C, SIGTERM), the recycle is aborted: the relays "
         "are switched on and the SSPD flags put back, and the exit code is 1. Through "
         "--service the service runs the recycle, checks the SSPD modules against those "
         "it polls, and goes on when this command ends; an interruption aborts it there."},
        {CliCommandLine::LoadFirmware, "load-firmware", "<file.bin>",
         "Write a firmware image into a module over the RS-485 line of --serial.",
         "The bootloader request goes to every module on the line (bus address 255), so "
         "the load takes no --bus: only one module may wait in its bootloader. Progress "
         "shows as a bar on a terminal; an interruption cancels the load at its next "
         "wait."},
};

// Null for Help and NoCommand, which have no row. Callers build on that: commandName() gives an
// empty name, addOptions() sets no description, and helpText() falls back to the overview.
const CommandInfo *infoOf(CliCommandLine::Command command)
{
    for (const CommandInfo &info : Commands) {
        if (info.command == command)
            return &info;
    }
    return nullptr;
}

// The text broken at spaces into lines of at most HelpWidth characters, as
// the parser breaks the options' descriptions; its own line breaks stay.
QString wrapped(const QString &text)
{
    constexpr int HelpWidth = 79;
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        // Runs of spaces collapse here, so indentation in a text would be lost.
        for (const QString &word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The 1 is the space before the word: a line of 70 characters takes a word of 8 (70 +
            // 1 + 8 = 79) but not one of 9. A word longer than the width gets a line to itself;
            // without the test for an empty line, a blank line would come before it.
            if (!line.isEmpty() && line.size() + 1 + word.size() > HelpWidth) {
                lines.append(line);
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        // Reached with an empty line when the paragraph is empty, which keeps the blank line that
        // addOptions() puts between summary and details.
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// The commands that a thermivexd can carry out on a module it owns.
bool takesService(CliCommandLine::Command command)
{
    // Each of these must also be in takesConnection(), since readValues() comes to
    // readConnection(), and so to readService(), by that test. The other commands do not get
    // --service, and their parser refuses it as unknown.
    return command == CliCommandLine::Get || command == CliCommandLine::Set
           || command == CliCommandLine::Run || command == CliCommandLine::Relay
           || command == CliCommandLine::Recycle;
}

// Decides whether the options for reaching a module exist and are read. load-firmware is left out
// although it uses a serial line: it has neither --unit nor --bus, so addOptions() and
// readValues() name it beside this test where it shares a step.
bool takesConnection(CliCommandLine::Command command)
{
    switch (command) {
    case CliCommandLine::Identify:
    case CliCommandLine::Scan:
    case CliCommandLine::Get:
    case CliCommandLine::Set:
    case CliCommandLine::Run:
    case CliCommandLine::Monitor:
    case CliCommandLine::Relay:
    case CliCommandLine::Recycle:
        return true;
    default:
        return false;
    }
}

// addOptions() and readValues() both ask here, so --driver is read for just those commands whose
// parser defines it. QCommandLineParser prints a warning when it is asked for an option it does
// not know.
bool takesDriver(CliCommandLine::Command command)
{
    switch (command) {
    case CliCommandLine::List:
    case CliCommandLine::Get:
    case CliCommandLine::Set:
    case CliCommandLine::Run:
    case CliCommandLine::Monitor:
        return true;
    default:
        return false;
    }
}

// Keeps the option tables below short. The methods that read the options spell the names again,
// and a mismatch shows up at run time, not when compiling.
QString opt(const char *name)
{
    return QString::fromLatin1(name);
}
} // namespace

CliCommandLine::CliCommandLine() = default;

CliCommandLine::~CliCommandLine() = default;

// Help is named here because it has no row in the table; NoCommand gives a null string.
QString CliCommandLine::commandName(Command command)
{
    if (command == Help)
        return QStringLiteral("help");
    const CommandInfo *info = infoOf(command);
    return info ? QString::fromLatin1(info->name) : QString();
}

// Returns false so that a check can store its message and leave in one statement, "return
// fail(...)". The callers pass the false on without touching the text, so the message of the first
// failure is the one that remains.
bool CliCommandLine::fail(const QString &text)
{
    m_errorText = text;
    return false;
}

// The command must come directly after the program's name: "--json get" fails with unknown command
// '--json'. True is also returned when help or the version was asked for; readValues() has not run
// then, so versionRequested and helpRequested must be looked at before the other values.
bool CliCommandLine::parse(const QStringList &arguments)
{
    // Nothing of an earlier call may survive. The parser is dropped too, because without one
    // helpText() gives the overview, which is what suits a call that ends before addOptions().
    m_values = Values();
    m_errorText.clear();
    m_parser.reset();

    // value() gives an empty string when there is no second word, where at() would be out of
    // range.
    const QString word = arguments.value(1);
    if (word.isEmpty())
        return fail(QStringLiteral("no command given"));
    if (word == QLatin1String("--version")) {
        m_values.versionRequested = true;
        return true;
    }
    if (word == QLatin1String("help") || word == QLatin1String("--help")
        || word == QLatin1String("-h")) {
        // Stays Help unless the loop below finds the word asked for; the check after the loop
        // relies on this to tell an unknown command.
        m_values.command = Help;
        m_values.helpRequested = true;
        // "help get" is the help of get.
        const QString asked = arguments.value(2);
        for (const CommandInfo &info : Commands) {
            if (asked == QLatin1String(info.name))
                m_values.command = info.command;
        }
        if (!asked.isEmpty() && asked != QLatin1String("help") && m_values.command == Help) {
            // Takes back helpRequested as well, so that a failed call does not look like a request
            // for help.
            m_values = Values();
            return fail(QStringLiteral("unknown command '%1'").arg(asked));
        }
        // Nothing is parsed on this path, but helpText() takes the list of options from the
        // parser.
        addOptions();
        return true;
    }
    for (const CommandInfo &info : Commands) {
        if (word == QLatin1String(info.name))
            m_values.command = info.command;
    }
    // Still NoCommand from the reset above when no row matched.
    if (m_values.command == NoCommand)
        return fail(QStringLiteral("unknown command '%1'").arg(word));

    addOptions();
    QStringList rest = arguments;
    // The parser skips the first word as the program's name. The command must go, or it would
    // become the first positional argument and "set" would be taken for the property to write.
    rest.removeAt(1);
    if (!m_parser->parse(withNumbersAsValues(rest)))
        return fail(m_parser->errorText());
    // The parser keeps the last of an option given twice; the other would
    // be dropped without a word.
    for (const QString &name : std::as_const(m_valueOptions)) {
        // The list holds options with a value only, so a flag such as --json may be repeated;
        // twice means the same as once.
        if (m_parser->values(name).size() > 1)
            return fail(QStringLiteral("--%1 is given more than once").arg(name));
    }
    // Asked before readValues(), so that "get --help" is not refused for its missing --bus and
    // property name.
    m_values.helpRequested = m_parser->isSet(QStringLiteral("help"));
    if (m_values.helpRequested)
        return true;
    return readValues();
}

// Options have to be added through here rather than on the parser directly. m_valueOptions tells
// withNumbersAsValues() which words are followed by a value and parse() which options to check for
// repetition; an option missing from it would escape both.
void CliCommandLine::addOption(const QCommandLineOption &option)
{
    m_parser->addOption(option);
    if (!option.valueName().isEmpty())
        m_valueOptions += option.names();
}

// Needs the option names that addOptions() has collected. With the command word already removed,
// "set dataFloat0 -3 --bus 5" arrives as the program's name, dataFloat0, -3, --bus, 5 and leaves
// as the program's name, dataFloat0, --bus, 5, --, -3.
QStringList CliCommandLine::withNumbersAsValues(const QStringList &arguments) const
{
    // The parser takes every word that begins with a dash for an option, so
    // a negative number given as a value ("set dataFloat0 -3") would read as
    // the option 3. Such a number, and every later word that is no option,
    // goes behind "--", where the parser takes words as they are and keeps
    // their order; an option's own value stays where it is.
    static const QRegularExpression negativeNumber(QStringLiteral("^-(\\d|\\.\\d|inf|nan)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    QStringList kept;
    QStringList moved;
    // True when the word just kept is an option that waits for its value. In "--bus -3" the -3
    // therefore stays with --bus, and readNumber() can refuse it as out of range.
    bool takesValue = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        // The first word is the program's name and is kept whatever it looks like.
        if (i == 0 || takesValue) {
            kept.append(word);
            takesValue = false;
        } else if (word == QLatin1String("--")) {
            // What follows a "--" of the user's is taken over unexamined. The "--" itself is not
            // copied, since one is added at the end and the parser would take a second one for an
            // argument.
            moved += arguments.mid(i + 1);
            break;
        } else if (word.startsWith(QLatin1Char('-')) && !negativeNumber.match(word).hasMatch()) {
            kept.append(word);
            // m_valueOptions holds the names without dashes, so one or two are cut off before the
            // lookup.
            const QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
            // "--timeout=50" brings its value along, so the word after it is looked at on its own;
            // after "--timeout" the next word is the value.
            takesValue = !name.contains(QLatin1Char('=')) && m_valueOptions.contains(name);
        } else if (!moved.isEmpty() || word.startsWith(QLatin1Char('-'))) {
            // A plain word after a moved number has to move too: "pair0 -1 2" would otherwise
            // reach the parser as pair0 2 -- -1, with the two values swapped.
            moved.append(word);
        } else {
            kept.append(word);
        }
    }
    // Without a moved word there is nothing to protect, and the parser gets the words as they
    // came.
    if (moved.isEmpty())
        return arguments;
    return kept + QStringList{QStringLiteral("--")} + moved;
}

// Works from m_values.command, which must be set before. The parser gets just the options of that
// command, so that it refuses one belonging to another command by itself. A new option also needs
// its reader in readValues() or one of the methods it calls.
void CliCommandLine::addOptions()
{
    // The list describes the parser made on the next line, so both start afresh together.
    m_valueOptions.clear();
    m_parser = std::make_unique<QCommandLineParser>();
    QCommandLineParser &parser = *m_parser;
    const Command command = m_values.command;
    if (const CommandInfo *info = infoOf(command)) {
        QString description = QString::fromLatin1(info->summary);
        if (info->details[0] != '\0')
            description += QLatin1String("\n\n") + QLatin1String(info->details);
        // The parser prints the description as it gets it and wraps only its own list of options,
        // hence wrapped().
        parser.setApplicationDescription(wrapped(description));
    }
    addOption({{QStringLiteral("h"), QStringLiteral("help")},
               QStringLiteral("Show this help and exit.")});
    addOption({opt("json"), QStringLiteral("Write machine-readable JSON to stdout.")});
    addOption({{QStringLiteral("v"), QStringLiteral("verbose")},
               QStringLiteral("Write the library's debug lines to stderr, with the time: "
                              "every frame sent and received among them, in hexadecimal.")});

    if (takesConnection(command)) {
        addOption({opt("unit"),
                   QStringLiteral("Control unit to talk to over TCP (port %1 unless "
                                  "given; [v6-address]:port for IPv6).")
                           .arg(cuTcpSocketIOInterface::DefaultPort),
                   QStringLiteral("address[:port]")});
    }
    if (takesService(command)) {
        addOption({opt("service"),
                   QStringLiteral("Talk through the thermivexd that owns the unit, at this "
                                  "address (http://127.0.0.1:9731), instead of a link of "
                                  "its own."),
                   QStringLiteral("url")});
        addOption({opt("token-file"),
                   QStringLiteral("The service's token, which every command that changes the "
                                  "crate needs (default %1).")
                           .arg(QStringLiteral("~/.local/share/thermivex/token")),
                   QStringLiteral("path")});
    }
    if (takesConnection(command)) {
        addOption({opt("site"),
                   QStringLiteral("Site file that names the modules, their values and "
                                  "relays (default: $THERMIVEX_SITE, else %1 when it "
                                  "exists).")
                           .arg(QStringLiteral("~/.config/thermivex/site.json")),
                   QStringLiteral("file")});
    }
    if (takesConnection(command) || command == LoadFirmware) {
        addOption({opt("serial"), QStringLiteral("RS-485 serial port to talk over."),
                   QStringLiteral("path")});
        addOption({opt("gpio-device"),
                   QStringLiteral("Device of the GPIO registers that switch the RS-485 "
                                  "direction line (default /dev/gpiomem; offset 0 unless "
                                  "given), or none for an adapter that switches by "
                                  "itself."),
                   QStringLiteral("path[:offset]")});
    }
    // scan asks a range of addresses, so it has --first and --last in place of --bus, and no
    // --tries. Both branches add --timeout because the defaults differ; readConnection() makes the
    // same distinction when it sets them.
    if (command == Scan) {
        addOption({opt("first"),
                   QStringLiteral("First bus address to ask (default %1).")
                           .arg(CrateScan::DefaultFirstAddress),
                   QStringLiteral("n")});
        addOption({opt("last"),
                   QStringLiteral("Last bus address to ask (default %1).")
                           .arg(CrateScan::DefaultLastAddress),
                   QStringLiteral("n")});
        addOption({opt("timeout"),
                   QStringLiteral("Milliseconds to wait for each answer (default %1).")
                           .arg(CrateScan::DefaultAnswerTimeoutMs),
                   QStringLiteral("ms")});
    } else if (takesConnection(command)) {
        addOption({opt("bus"), QStringLiteral("Bus address of the module, 0 to 255 (0x.. for hex)."),
                   QStringLiteral("n")});
        addOption({opt("timeout"),
                   QStringLiteral("Milliseconds to wait for each answer (default %1).")
                           .arg(AbstractDriver::DefaultAnswerTimeout),
                   QStringLiteral("ms")});
        addOption({opt("tries"),
                   QStringLiteral("Requests sent before a read or write gives up "
                                  "(default %1; identify asks once).")
                           .arg(DefaultTries),
                   QStringLiteral("n")});
    }
    if (takesDriver(command)) {
        addOption({opt("driver"),
                   command == List
                           ? QStringLiteral("Driver kind to list: %1.")
                                     .arg(DriverTable::kinds().join(QStringLiteral(", ")))
                           : QStringLiteral("Driver kind of the module: %1 (default: the kind "
                                            "the module's identity asks for).")
                                     .arg(DriverTable::kinds().join(QStringLiteral(", "))),
                   QStringLiteral("kind")});
    }
    // recycle adds a --force of its own further down, with another meaning. The two conditions
    // must not overlap, as the name can be added to a parser once; both end up in m_values.force.
    if (command == Set || command == Run) {
        addOption({opt("force"),
                   QStringLiteral("Send even when the module's identity names another kind "
                                  "than --driver.")});
    }
    if (command == Monitor) {
        addOption({opt("interval"),
                   QStringLiteral("Milliseconds from the start of one line to the next "
                                  "(default %1).")
                           .arg(DefaultIntervalMs),
                   QStringLiteral("ms")});
        addOption({opt("count"), QStringLiteral("Stop after n lines (default: until interrupted)."),
                   QStringLiteral("n")});
    }
    if (command == Relay) {
        addOption({opt("relay"),
                   QStringLiteral("The relay to switch: 0, 1 or all. Required to switch; "
                                  "shown are both."),
                   QStringLiteral("relay")});
        addOption({opt("active-low"), QStringLiteral("The relay is on when its bit is clear.")});
    }
    if (command == Recycle) {
        addOption({opt("sspd"),
                   QStringLiteral("SSPD modules whose flag 1 is held during the recycle: "
                                  "bus addresses with :m1 for modification 1, "
                                  "comma-separated (default m0)."),
                   QStringLiteral("n[:m1],...")});
        addOption({opt("heating"), QStringLiteral("Heating time in seconds."), QStringLiteral("s")});
        addOption({opt("thermalization"),
                   QStringLiteral("Time in seconds the cryostat settles after heating."),
                   QStringLiteral("s")});
        addOption({opt("cooling"), QStringLiteral("Cooling-down time in seconds."),
                   QStringLiteral("s")});
        addOption(
                {opt("force"), QStringLiteral("Run the recycle even when an SSPD module given does "
                                              "not answer or is no SSPD module of that "
                                              "modification.")});
    }
    if (command == LoadFirmware) {
        addOption({opt("wait-for-device"),
                   QStringLiteral("Keep asking until a bootloader answers (up to a "
                                  "minute), for a module that is switched on later.")});
    }
    // The arguments are named on the usage line; the parser's own list of
    // them would break their syntax across lines.
}

// Both limits are allowed values, and *value is written on success only. An option that was not
// given reads as empty text and fails, so callers test isSet() first for an optional one. Digits
// are decimal unless 0x comes first: "010" is ten, "0x10" sixteen, and "-0x10" is refused.
bool CliCommandLine::readNumber(const QString &option, qint64 minimum, qint64 maximum, qint64 *value)
{
    const QString text = m_parser->value(option).trimmed();
    bool ok = false;
    const qint64 number = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                  ? text.mid(2).toLongLong(&ok, 16)
                                  : text.toLongLong(&ok, 10);
    // The comparison is made in qint64, before the caller narrows the number. A --bus of 256 is
    // refused here; cast to quint8 first, it would have become address 0.
    if (!ok || number < minimum || number > maximum)
        return fail(QStringLiteral("invalid value for --%1: '%2' (expected %3 to %4)")
                            .arg(option, text)
                            .arg(minimum)
                            .arg(maximum));
    *value = number;
    return true;
}

// Unlike readNumber() it reports a missing option itself, since the times of a recycle have no
// default to fall back on. Fractions are allowed: "1.5" gives 1500 milliseconds.
bool CliCommandLine::readSeconds(const QString &option, quint32 *milliseconds)
{
    if (!m_parser->isSet(option))
        return fail(QStringLiteral("--%1 is required").arg(option));
    const QString text = m_parser->value(option);
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Rounded first, so that the bound is tested on the number that is stored: 0.0004 seconds
    // counts as 0 milliseconds, not as 0.4. The cast to quint32 waits until after the test,
    // because converting a double outside that type's range is undefined.
    const double rounded = std::round(seconds * 1000);
    if (!ok || !DurationBound::holds(rounded, DurationBound::MinPhaseMs))
        return fail(QStringLiteral("invalid value for --%1: '%2' (expected seconds, of %3)")
                            .arg(option, text, DurationBound::expected(DurationBound::MinPhaseMs)));
    *milliseconds = quint32(rounded);
    return true;
}

// Needs a parser that has parsed without error. The connection comes first because the relay check
// needs serviceUrl, and the arguments come last because readArguments() needs relayMask.
bool CliCommandLine::readValues()
{
    const Command command = m_values.command;
    m_values.json = m_parser->isSet(QStringLiteral("json"));
    m_values.verbose = m_parser->isSet(QStringLiteral("verbose"));
    // Only set, run and recycle define --force. optionNames() lists what was given, so the
    // question can be put for every command without the warning that isSet() prints for an
    // undefined option.
    m_values.force = m_parser->optionNames().contains(QStringLiteral("force"));
    // The command word was taken out before parsing, so the first entry is already the property,
    // command, relay action or file.
    m_values.arguments = m_parser->positionalArguments();
    if ((takesConnection(command) || command == LoadFirmware) && !readConnection())
        return false;
    // Only commands that talk to a unit use a site.
    if (takesConnection(command))
        m_values.sitePath = m_parser->isSet(QStringLiteral("site"))
                                    ? m_parser->value(QStringLiteral("site"))
                                    : SiteFile::defaultPath();

    qint64 number = 0;
    if (takesDriver(command)) {
        m_values.driverKind = m_parser->value(QStringLiteral("driver"));
        // An empty kind passes and stands for "not given". For list that means showing the kinds,
        // for the others the kind that the module's identity asks for.
        if (!m_values.driverKind.isEmpty() && !DriverTable::kinds().contains(m_values.driverKind))
            return fail(QStringLiteral("unknown driver kind '%1' (one of: %2)")
                                .arg(m_values.driverKind,
                                     DriverTable::kinds().join(QStringLiteral(", "))));
    }
    if (command == Monitor) {
        if (m_parser->isSet(QStringLiteral("interval"))) {
            // The upper limit is one day, 86,400,000 milliseconds, which fits the int that the
            // number is narrowed to.
            if (!readNumber(QStringLiteral("interval"), 1, 24 * 3600 * 1000, &number))
                return false;
            m_values.intervalMs = int(number);
        }
        if (m_parser->isSet(QStringLiteral("count"))) {
            if (!readNumber(QStringLiteral("count"), 1, std::numeric_limits<qint32>::max(), &number))
                return false;
            m_values.count = number;
        }
    }
    if (command == Relay) {
        // readConnection() has run by now, so a serviceUrl that is not empty means that --service
        // was given.
        m_values.activeLow = m_parser->isSet(QStringLiteral("active-low"));
        // The service knows the relays' wiring from its own site file.
        if (m_values.activeLow && !m_values.serviceUrl.isEmpty())
            return fail(QStringLiteral("--active-low does not go with --service: the "
                                       "service's site file gives the relays' levels"));
        if (m_parser->isSet(QStringLiteral("relay"))) {
            const QString relay = m_parser->value(QStringLiteral("relay"));
            // One bit per relay: 1 is relay 0, 2 is relay 1, and 3 is both. No choice gives 0,
            // which readArguments() takes as "no relay named".
            if (relay == QLatin1String("0"))
                m_values.relayMask = 1;
            else if (relay == QLatin1String("1"))
                m_values.relayMask = 2;
            else if (relay == QLatin1String("all"))
                m_values.relayMask = 3;
            else
                return fail(QStringLiteral("invalid value for --relay: '%1' (expected 0, 1 or "
                                           "all)")
                                    .arg(relay));
        }
    }
    if (command == Recycle) {
        // Without --sspd the list is empty and no module is added. Empty parts are skipped, so a
        // trailing comma does not matter.
        const QStringList modules = m_parser->value(QStringLiteral("sspd"))
                                            .split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &module : modules) {
            SspdModule sspd;
            const QStringList parts = module.trimmed().split(QLatin1Char(':'));
            bool ok = false;
            // Base 0 lets the prefix choose the base: "16" and "0x10" are the same address, and a
            // leading 0 means octal. readNumber(), which reads --bus, takes "010" as decimal.
            const int address = parts.constFirst().toInt(&ok, 0);
            const QString modification = parts.value(1, QStringLiteral("m0"));
            // "3" stands for 3:m0. "7:" is refused because its modification is empty rather than
            // absent, "7:m1:x" because it has three parts, and "300" because it is no bus address.
            if (!ok || address < 0 || address > 255 || parts.size() > 2
                || (modification != QLatin1String("m0") && modification != QLatin1String("m1")))
                return fail(QStringLiteral("invalid value for --sspd: '%1'").arg(module));
            sspd.address = quint8(address);
            // Gives "sspdm0" or "sspdm1"; the check above lets no other modification through.
            sspd.kind = QStringLiteral("sspd") + modification;
            m_values.sspdModules.append(sspd);
        }
        // All three times are required. The chain stops at the first that fails, so the message
        // names that one.
        if (!readSeconds(QStringLiteral("heating"), &m_values.heatingMs)
            || !readSeconds(QStringLiteral("thermalization"), &m_values.thermalizationMs)
            || !readSeconds(QStringLiteral("cooling"), &m_values.coolingMs))
            return false;
    }
    if (command == LoadFirmware)
        m_values.waitForDevice = m_parser->isSet(QStringLiteral("wait-for-device"));
    return readArguments();
}

// Reads the way through a service, the alternative to readLink(). A link of the command's own is
// refused beside it, because the two would name different ways to the same module.
bool CliCommandLine::readService()
{
    if (m_parser->isSet(QStringLiteral("unit")) || m_parser->isSet(QStringLiteral("serial")))
        return fail(QStringLiteral("give either --service or a link of its own (--unit, "
                                   "--serial), not both"));
    const QString given = m_parser->value(QStringLiteral("service")).trimmed();
    const QUrl url = ServiceClient::serviceUrl(given);
    // The message shows the text as the user gave it, not the URL made of it.
    if (!url.isValid())
        return fail(QStringLiteral("invalid value for --service: '%1' (expected "
                                   "http://HOST:PORT)")
                            .arg(given));
    m_values.serviceUrl = url;
    // Only the path is kept here; the file is not opened, so a missing token file is no error of
    // parsing.
    m_values.tokenFile = m_parser->isSet(QStringLiteral("token-file"))
                                 ? m_parser->value(QStringLiteral("token-file"))
                                 : ServiceClient::defaultTokenFile();
    return true;
}

// Reads the link that the command opens itself: a unit over TCP or a serial line, exactly one of
// them. load-firmware goes over the serial line alone.
bool CliCommandLine::readLink()
{
    const Command command = m_values.command;
    // The command is tested first because the parser of load-firmware has no --unit to ask about.
    const bool unit = command != LoadFirmware && m_parser->isSet(QStringLiteral("unit"));
    const bool serial = m_parser->isSet(QStringLiteral("serial"));
    // Equal means both or neither, and the value of unit tells the two apart. For load-firmware
    // unit is false, so equal can only mean that --serial is missing.
    if (unit == serial) {
        if (command == LoadFirmware)
            return fail(QStringLiteral("--serial is required"));
        return fail(unit ? QStringLiteral("give either --unit or --serial, not both")
                         : QStringLiteral("--unit or --serial is required"));
    }
    if (unit) {
        const QString given = m_parser->value(QStringLiteral("unit")).trimmed();
        QString text;
        std::optional<QString> portText;
        if (!ControlUnitAddress::splitHostAndPort(given, &text, &portText))
            return fail(QStringLiteral("invalid value for --unit: '%1'").arg(given));
        m_values.hasUnit = true;
        m_values.unitAddress = ControlUnitAddress::parseAddress(text);
        // The name localhost is replaced by the IPv4 loopback address. This has to come before the
        // null check, so that the name is accepted whatever parseAddress() makes of it.
        if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            m_values.unitAddress = QHostAddress(QHostAddress::LocalHost);
        if (m_values.unitAddress.isNull())
            return fail(QStringLiteral("invalid address for --unit: '%1'").arg(text));
        // Holds when the text names no port; a given one replaces it below.
        m_values.unitPort = cuTcpSocketIOInterface::DefaultPort;
        if (portText) {
            bool ok = false;
            // Read as uint so that too large a number can be seen and refused: 70000 cast straight
            // to quint16 would have become port 4464. Port 0 cannot be connected to.
            const uint port = portText->toUInt(&ok);
            if (!ok || port == 0 || port > 65535)
                return fail(QStringLiteral("invalid port for --unit: '%1'").arg(*portText));
            m_values.unitPort = quint16(port);
        }
    } else {
        m_values.serialPort = m_parser->value(QStringLiteral("serial"));
        if (m_parser->isSet(QStringLiteral("gpio-device"))) {
            const QString device = m_parser->value(QStringLiteral("gpio-device"));
            // The last colon separates the offset, so the device path may contain others only when
            // an offset follows: "/dev/gpiomem:0x1000" is the device /dev/gpiomem with offset
            // 4096. Without a colon the offset keeps its initial value.
            const qsizetype colon = device.lastIndexOf(QLatin1Char(':'));
            m_values.gpioDevice = colon < 0 ? device : device.left(colon);
            if (colon >= 0) {
                bool ok = false;
                m_values.gpioOffset = device.mid(colon + 1).toLongLong(&ok, 0);
                if (!ok || m_values.gpioOffset < 0)
                    return fail(QStringLiteral("invalid offset for --gpio-device: '%1'")
                                        .arg(device.mid(colon + 1)));
            }
        }
    }

    return true;
}

// Reads how the module is reached and then which one is meant and how long to wait. The second
// half is the same for a service and a direct link, so --bus is required with --service too.
bool CliCommandLine::readConnection()
{
    const Command command = m_values.command;
    // takesService() stands first so that a parser without --service is not asked about it.
    if (takesService(command) && m_parser->isSet(QStringLiteral("service"))) {
        if (!readService())
            return false;
    } else if (!readLink()) {
        return false;
    }

    // Its parser has none of the options read below, as the load is not addressed to a single bus
    // address.
    if (command == LoadFirmware)
        return true;
    qint64 number = 0;
    if (command == Scan) {
        // Set before --timeout is read, which then overrides it; the other commands get the
        // driver's default in the same way.
        m_values.timeoutMs = CrateScan::DefaultAnswerTimeoutMs;
        for (const auto &[option, address] :
             {std::pair{QStringLiteral("first"), &m_values.firstAddress},
              std::pair{QStringLiteral("last"), &m_values.lastAddress}}) {
            if (!m_parser->isSet(option))
                continue;
            if (!readNumber(option, 0, 255, &number))
                return false;
            *address = int(number);
        }
        // With one of the two options given, it is compared with the default of the other. Equal
        // addresses are allowed and ask a single one.
        if (m_values.firstAddress > m_values.lastAddress)
            return fail(QStringLiteral("--first comes after --last"));
    } else {
        if (!m_parser->isSet(QStringLiteral("bus")))
            return fail(QStringLiteral("--bus is required"));
        if (!readNumber(QStringLiteral("bus"), 0, 255, &number))
            return false;
        m_values.hasBus = true;
        m_values.bus = quint8(number);
        m_values.timeoutMs = AbstractDriver::DefaultAnswerTimeout;
    }
    if (m_parser->isSet(QStringLiteral("timeout"))) {
        if (!readNumber(QStringLiteral("timeout"), 1, MaxTimeoutMs, &number))
            return false;
        m_values.timeoutMs = int(number);
    }
    // scan has no --tries, so its parser is not asked.
    if (command != Scan && m_parser->isSet(QStringLiteral("tries"))) {
        if (!readNumber(QStringLiteral("tries"), 1, 100, &number))
            return false;
        m_values.tries = int(number);
    }
    return true;
}

// Checks the number of positional arguments, and for relay their meaning as well. Property and
// command names are not looked up here. It must run after the options are read, because a relay
// action depends on --relay.
bool CliCommandLine::readArguments()
{
    const QStringList &arguments = m_values.arguments;
    const QString command = commandName(m_values.command);
    switch (m_values.command) {
    case Get:
    case Monitor:
        if (arguments.isEmpty())
            return fail(QStringLiteral("%1 needs at least one property name").arg(command));
        return true;
    case Set:
        if (arguments.size() < 2)
            return fail(QStringLiteral("set needs a property name and a value"));
        return true;
    case Run:
        if (arguments.size() != 1)
            return fail(QStringLiteral("run needs one command name"));
        return true;
    case Relay: {
        const QString action = arguments.value(0);
        // No action takes no arguments and shows the states; on and off stand alone; off-for is
        // followed by its time.
        const int expected = action == QLatin1String("off-for") ? 2 : arguments.isEmpty() ? 0 : 1;
        // Tested before the count, so that "relay toggle 5" is answered by naming the unknown
        // action.
        if (!action.isEmpty() && action != QLatin1String("on") && action != QLatin1String("off")
            && action != QLatin1String("off-for"))
            return fail(
                    QStringLiteral("unknown relay action '%1' (on, off or off-for)").arg(action));
        // Also guards the access to the second argument below: "relay off-for" without a time ends
        // here.
        if (arguments.size() != expected)
            return fail(QStringLiteral("wrong number of arguments for relay %1").arg(action));
        if (!action.isEmpty() && m_values.relayMask == 0)
            return fail(QStringLiteral("--relay is required to switch a relay"));
        if (action == QLatin1String("off-for")) {
            bool ok = false;
            const qint64 ms = arguments.at(1).toLongLong(&ok);
            // The number is only checked; the time stays in the arguments as text for whoever
            // carries out the command.
            if (!ok || !DurationBound::holds(double(ms), DurationBound::MinOffMs))
                return fail(QStringLiteral("invalid time for off-for: '%1' (expected %2)")
                                    .arg(arguments.at(1),
                                         DurationBound::expected(DurationBound::MinOffMs)));
        }
        return true;
    }
    case LoadFirmware:
        if (arguments.size() != 1)
            return fail(QStringLiteral("load-firmware needs one firmware file"));
        return true;
    default:
        // Commands without positional arguments come here, among them list, so "list" followed by
        // a driver kind is refused; the kind belongs to --driver.
        if (!arguments.isEmpty())
            return fail(QStringLiteral("unexpected argument '%1'").arg(arguments.constFirst()));
        return true;
    }
}

// Gives the help of the command that parse() found, or the overview when there is no such command
// or no parser, as after "help" alone, --version or an unknown command.
QString CliCommandLine::helpText() const
{
    const CommandInfo *info = infoOf(m_values.command);
    if (!info || !m_parser)
        return overviewText();
    QString text = m_parser->helpText();
    // The parser names the running executable, and without the command.
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    QString usage = QStringLiteral("Usage: %1 %2 [options]")
                            .arg(QLatin1String(ProgramName), QLatin1String(info->name));
    if (info->arguments[0] != '\0')
        usage += QLatin1Char(' ') + QLatin1String(info->arguments);
    // Replaces the first line of the parser's text, up to but without its line break, so the
    // description and the options follow unchanged.
    text.replace(0, lineEnd, usage);
    text += QStringLiteral("\nExit codes:\n"
                           "  0  done\n"
                           "  1  the device did not answer, or another failure at run time\n"
                           "     (a port that cannot be opened, a failed load, an interruption)\n"
                           "  2  bad usage: unknown command, option, property or value\n");
    return text;
}

// Needs neither a command nor a parser, so it can be shown after any result of parse().
QString CliCommandLine::overviewText() const
{
    QString text = QStringLiteral("Usage: %1 <command> [options]\n\n"
                                  "Talks to the modules of a control unit through the thermivex "
                                  "library.\n\nCommands:\n")
                           .arg(QLatin1String(ProgramName));
    // The width of -15 pads the names on the right to 15 columns. The longest, load-firmware, has
    // 13 characters and leaves two spaces; a name of 15 or more would run into its summary. The
    // rows added below use the same width to stay aligned.
    for (const CommandInfo &info : Commands)
        text += QStringLiteral("  %1%2\n")
                        .arg(QLatin1String(info.name), -15)
                        .arg(QLatin1String(info.summary));
    text += QStringLiteral("  %1%2\n")
                    .arg(QStringLiteral("help"), -15)
                    .arg(QStringLiteral("Show this overview, or with a command its options."));
    text += QStringLiteral("  %1%2\n")
                    .arg(QStringLiteral("--version"), -15)
                    .arg(QStringLiteral("Print the program's version."));
    text += QStringLiteral("\nRun '%1 <command> --help' for the options of a command.\n"
                           "\nExit codes: 0 done; 1 the device did not answer, or another "
                           "failure at run time; 2 bad usage.\n")
                    .arg(QLatin1String(ProgramName));
    return text;
}
