/*
 * Turns the simulator's command line into checked values, which the getters then hand out. parse()
 * starts from fresh defaults, lets the Qt parser split the arguments, then reads the options one
 * after another, so the first bad one decides the error. The helpers report a bad value through
 * fail(), which stores the message and returns false, and each caller passes that false on. After
 * a failed parse() the values may be partly filled, so they are meaningful only when it returned
 * true.
 */
#include "simulatorcommandline.h"

#include "discoveryanswerer.h"
#include "modulecatalogue.h"

#include <cmath>

// Only describes the options; no argument is read before parse(). The port numbers, the default
// module kind and the cooldown figures in the help come from the constants the code itself uses,
// so the texts follow a change there. Help and version are plain options here: the Qt parser
// neither prints nor exits for them, and parse() just records that they were asked for.
SimulatorCommandLine::SimulatorCommandLine()
    : m_helpOption({QStringLiteral("h"), QStringLiteral("help")},
                   QStringLiteral("Show this help and exit."))
    , m_versionOption(QStringLiteral("version"), QStringLiteral("Show the version and exit."))
    , m_portOption({QStringLiteral("p"), QStringLiteral("port")},
                   QStringLiteral("TCP port of the command protocol (default %1; 0 takes a free "
                                  "port).")
                           .arg(ControlUnitServer::DefaultPort),
                   QStringLiteral("port"))
    , m_listenOption(QStringLiteral("listen"),
                     QStringLiteral("Address to serve on: an IP address, localhost or any "
                                    "(default: any)."),
                     QStringLiteral("address"))
    , m_moduleOption(QStringLiteral("module"),
                     QStringLiteral("Put a module at a bus address, 0 to 255 (0x.. for hex). "
                                    "The kind is one of %1 (default %2). Repeat for more "
                                    "modules; they join those of --crate (default: a %2 at "
                                    "0 when neither is given).")
                             .arg(ModuleCatalogue::kinds().join(QStringLiteral(", ")),
                                  tempModuleM0Kind()),
                     QStringLiteral("address[:kind]"))
    , m_crateOption(QStringLiteral("crate"),
                    QStringLiteral("Read the crate's modules and heater couplings from a JSON "
                                   "file."),
                    QStringLiteral("file"))
    , m_serialOption(QStringLiteral("serial"),
                     QStringLiteral("Also serve the modules on the RS-485 side: packet-library "
                                    "frames on this serial device or pseudo-terminal."),
                     QStringLiteral("path"))
    , m_bootloaderOption(QStringLiteral("bootloader"),
                         QStringLiteral("On the serial side, let the module at this bus address "
                                        "play its firmware bootloader when told to enter it. "
                                        "Once started, the module runs the firmware version an "
                                        "image names after \"%1\" (up to a NUL or line end); "
                                        "without it the version stays.")
                                 .arg(QLatin1String(SimulatedBootloader::FirmwareVersionMarker)),
                         QStringLiteral("address"))
    , m_firmwareOutOption(QStringLiteral("firmware-out"),
                          QStringLiteral("Directory for the images the bootloader receives "
                                         "(default: the current directory)."),
                          QStringLiteral("dir"))
    , m_errorPacketsOption(QStringLiteral("bootloader-error-packets"),
                           QStringLiteral("Fault: the bootloader answers \"Er\" to these "
                                          "packets (numbered from 1) the first time each comes."),
                           QStringLiteral("n,n..."))
    , m_silentPacketsOption(QStringLiteral("bootloader-silent-packets"),
                            QStringLiteral("Fault: the bootloader does not answer these packets "
                                           "the first time each comes."),
                            QStringLiteral("n,n..."))
    , m_noDiscoveryOption(QStringLiteral("no-discovery"),
                          QStringLiteral("Do not answer discovery requests on UDP port %1.")
                                  .arg(DiscoveryAnswerer::RequestPort))
    , m_controlOption(QStringLiteral("control"),
                      QStringLiteral("Read commands from standard input, one a line: \"mute "
                                     "address\" silences the module at a bus address, 0 to 255, "
                                     "as if unplugged, \"unmute address\" brings it back, "
                                     "\"state address\" tells the module's identity, the writes "
                                     "it received and its relays or status. Each line gets one "
                                     "line on standard output: \"ok\" (and the state asked "
                                     "for) or \"error: \" and why."))
    , m_cooldownOption(QStringLiteral("cooldown-seconds"),
                       QStringLiteral("Time for the temperature to come from %1 K to within "
                                      "%2 K of %3 K (default %4; 0 starts cold).")
                               .arg(SimulatedTempModuleM0::RoomTemperature)
                               .arg(SimulatedTempModuleM0::SettledWithin)
                               .arg(SimulatedTempModuleM0::BaseTemperature)
                               .arg(SimulatedTempModuleM0::DefaultCooldownSeconds),
                       QStringLiteral("seconds"))
    , m_seedOption(QStringLiteral("seed"),
                   QStringLiteral("Seed of the noise, the identifiers and the random faults, to "
                                  "repeat a run (default: random)."),
                   QStringLiteral("number"))
    , m_silentOption(QStringLiteral("silent"),
                     QStringLiteral("Fault: read every frame, answer none."))
    , m_delayOption(QStringLiteral("delay"),
                    QStringLiteral("Fault: delay every answer by ms, or by a random time from "
                                   "min to max ms. Answers keep their order."),
                    QStringLiteral("ms|min-max"))
    , m_dropOption(QStringLiteral("drop"),
                   QStringLiteral("Fault: drop this fraction of the answers, 0 to 1."),
                   QStringLiteral("fraction"))
    , m_splitOption(QStringLiteral("split-bytes"),
                    QStringLiteral("Fault: send every answer one byte at a time."))
    , m_garbageOption(QStringLiteral("garbage"),
                      QStringLiteral("Fault: put a few random bytes before this fraction of the "
                                     "answers, 0 to 1."),
                      QStringLiteral("fraction"))
    , m_disconnectOption(QStringLiteral("disconnect-every"),
                         QStringLiteral("Fault: close a client's connection after the answer "
                                        "to every n-th frame it sent."),
                         QStringLiteral("n"))
    , m_verboseOption({QStringLiteral("v"), QStringLiteral("verbose")},
                      QStringLiteral("Log every frame."))
{
    m_parser.setApplicationDescription(
            QStringLiteral("Plays a control unit for thermivex: serves the command protocol "
                           "on TCP, answers discovery, and simulates modules."));
    // An option missing from this list would be refused as unknown, even with its member in place.
    // The parser keeps copies; parse() finds them again by name.
    m_parser.addOptions({m_helpOption, m_versionOption, m_portOption, m_listenOption,
                         m_moduleOption, m_crateOption, m_serialOption, m_bootloaderOption,
                         m_firmwareOutOption, m_errorPacketsOption, m_silentPacketsOption,
                         m_noDiscoveryOption, m_controlOption, m_cooldownOption, m_seedOption,
                         m_silentOption, m_delayOption, m_dropOption, m_splitOption,
                         m_garbageOption, m_disconnectOption, m_verboseOption});
}

bool SimulatorCommandLine::parse(const QStringList &arguments)
{
    // Many options below are stored only when set, so without this reset the values of an earlier
    // call would linger, and the sets of bootloader packets would grow from call to call.
    m_values = Values();
    m_errorText.clear();
    // Catches unknown options and missing values. It runs before the help check, so --help next to
    // an unknown option still fails.
    if (!m_parser.parse(arguments))
        return fail(m_parser.errorText());

    // Help and version win over everything else, even over bad values.
    m_values.helpRequested = m_parser.isSet(m_helpOption);
    m_values.versionRequested = m_parser.isSet(m_versionOption);
    // The other values stay at their defaults: "--help --port x" succeeds without the port being
    // looked at.
    if (m_values.helpRequested || m_values.versionRequested)
        return true;

    // Everything is given by named options. A stray word, like the 2 in "--module 1 2", would
    // otherwise be dropped without notice.
    if (!m_parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument '%1'")
                            .arg(m_parser.positionalArguments().constFirst()));
    }

    quint64 number = 0;
    if (m_parser.isSet(m_portOption)) {
        // The limit keeps the cast below lossless: 65536 would wrap to 0, which asks for a free
        // port.
        if (!readUnsigned(m_portOption, 65535, &number))
            return false;
        m_values.port = quint16(number);
    }
    if (m_parser.isSet(m_listenOption)) {
        const QString text = m_parser.value(m_listenOption);
        // Both words must match exactly, in lower case. Other text has to be a numeric IP address,
        // since setAddress() looks up no host names.
        if (text == QLatin1String("any"))
            m_values.listenAddress = QHostAddress(QHostAddress::Any);
        else if (text == QLatin1String("localhost"))
            m_values.listenAddress = QHostAddress(QHostAddress::LocalHost);
        else if (!m_values.listenAddress.setAddress(text))
            return fail(QStringLiteral("invalid address for --listen: '%1'").arg(text));
    }
    if (!readModules() || !readBootloader())
        return false;
    // Only the path is kept; the file is not opened here. It is empty without --crate.
    m_values.crateFile = m_parser.value(m_crateOption);
    m_values.discoveryEnabled = !m_parser.isSet(m_noDiscoveryOption);
    m_values.controlEnabled = m_parser.isSet(m_controlOption);
    // The isSet() test preserves the default: an absent option has an empty value, which
    // readReal() would refuse as no number.
    if (m_parser.isSet(m_cooldownOption)
        && !readReal(m_cooldownOption, 0, MaxCooldownSeconds, &m_values.cooldownSeconds)) {
        return false;
    }
    if (m_parser.isSet(m_seedOption)) {
        // The limit is the largest quint32, 4294967295, so the cast below loses nothing.
        if (!readUnsigned(m_seedOption, 0xffffffffu, &number))
            return false;
        // A flag of its own, because 0 is also a seed the user may ask for.
        m_values.hasSeed = true;
        m_values.seed = quint32(number);
    }

    // A reference, so these lines and readDelay() fill the same settings.
    FaultSettings &faults = m_values.faults;
    faults.silent = m_parser.isSet(m_silentOption);
    if (!readDelay())
        return false;
    if (m_parser.isSet(m_dropOption) && !readReal(m_dropOption, 0, 1, &faults.dropFraction))
        return false;
    faults.splitAnswers = m_parser.isSet(m_splitOption);
    if (m_parser.isSet(m_garbageOption)
        && !readReal(m_garbageOption, 0, 1, &faults.garbageFraction)) {
        return false;
    }
    if (m_parser.isSet(m_disconnectOption)) {
        // A million fits an int, so the cast below cannot overflow.
        if (!readUnsigned(m_disconnectOption, 1000000, &number))
            return false;
        faults.disconnectEvery = int(number);
    }
    m_values.verbose = m_parser.isSet(m_verboseOption);
    return true;
}

// Returns false so that a reader can report and leave in one statement. The text is cleared at the
// start of parse(), so after a successful call it is empty.
bool SimulatorCommandLine::fail(const QString &text)
{
    m_errorText = text;
    return false;
}

// Built anew from the chosen modules on each call, in their order. readModules() also calls it
// while the list is still growing, to find an address given twice.
QList<quint8> SimulatorCommandLine::moduleAddresses() const
{
    QList<quint8> addresses;
    for (const ModuleChoice &module : m_values.modules)
        addresses.append(module.address);
    return addresses;
}

// Takes decimal or, after 0x or 0X, hexadecimal: "0x1F" gives 31 and "010" gives 10. The option
// name is needed only for the message. The address is written only on success.
bool SimulatorCommandLine::readAddress(const QString &text, const QString &option,
                                       quint8 *address)
{
    // Base 0 would read a leading zero as octal: "010" is 8 to it.
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    bool ok = false;
    // The prefix is cut off before the hex conversion. A lone "0x" leaves an empty text, and that
    // fails like a minus sign does.
    const uint number = hex ? text.mid(2).toUInt(&ok, 16) : text.toUInt(&ok, 10);
    if (!ok || number > 255) {
        return fail(QStringLiteral("invalid bus address for --%1: '%2' (expected 0 to 255)")
                            .arg(option, text));
    }
    *address = quint8(number);
    return true;
}

// Settles the module list in one of three ways: --module entries replace the default module,
// --crate alone empties the list, and with neither the default from Values stays.
bool SimulatorCommandLine::readModules()
{
    if (!m_parser.isSet(m_moduleOption)) {
        // A crate file alone says which modules there are.
        if (m_parser.isSet(m_crateOption))
            m_values.modules.clear();
        return true;
    }
    m_values.modules.clear();
    for (const QString &entry : m_parser.values(m_moduleOption)) {
        // Splits at the first colon: "5:tempm0" has it at index 1, giving address "5" and kind
        // "tempm0". With no colon the index is -1, and the whole entry is the address.
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        const QString kind = colon < 0 ? tempModuleM0Kind() : entry.mid(colon + 1);
        quint8 address = 0;
        if (!readAddress(colon < 0 ? entry : entry.left(colon), QStringLiteral("module"),
                         &address)) {
            return false;
        }
        // The comparison is case-sensitive, so a kind must be spelled as the catalogue lists it.
        if (!ModuleCatalogue::kinds().contains(kind)) {
            return fail(QStringLiteral("unknown module kind for --module: '%1' (known: %2)")
                                .arg(kind, ModuleCatalogue::kinds().join(QStringLiteral(", "))));
        }
        // Numbers are compared, not texts, so "16" and "0x10" clash. Only --module entries are
        // compared here, as the crate file has not been read.
        if (moduleAddresses().contains(address))
            return fail(QStringLiteral("two modules at bus address %1").arg(address));
        m_values.modules.append({address, kind});
    }
    return true;
}

// Reads the serial port together with the bootloader options, because --bootloader depends on it.
// --serial may stand alone, so its path is kept either way.
bool SimulatorCommandLine::readBootloader()
{
    m_values.serialPort = m_parser.value(m_serialOption);
    // Without the option, value() would give an empty string and overwrite the default directory
    // ".".
    if (m_parser.isSet(m_firmwareOutOption))
        m_values.firmwareDirectory = m_parser.value(m_firmwareOutOption);
    SimulatedBootloader::Faults &faults = m_values.bootloaderFaults;
    // Runs before the check for --bootloader, so a malformed list is reported ahead of a missing
    // --bootloader.
    if (!readPacketList(m_errorPacketsOption, &faults.errorPackets)
        || !readPacketList(m_silentPacketsOption, &faults.silentPackets)) {
        return false;
    }
    const bool bootloaderSet = m_parser.isSet(m_bootloaderOption);
    if (!bootloaderSet) {
        // These options act only through the bootloader. Refusing them without it tells the user
        // that the setting would have no effect.
        for (const QCommandLineOption *option :
             {&m_firmwareOutOption, &m_errorPacketsOption, &m_silentPacketsOption}) {
            if (m_parser.isSet(*option)) {
                return fail(QStringLiteral("--%1 needs --bootloader")
                                    .arg(option->names().constFirst()));
            }
        }
        return true;
    }
    // Catches an absent --serial as well as one given an empty path.
    if (m_values.serialPort.isEmpty())
        return fail(QStringLiteral("--bootloader needs --serial: the loader talks over RS-485"));
    quint8 address = 0;
    if (!readAddress(m_parser.value(m_bootloaderOption), QStringLiteral("bootloader"), &address))
        return false;
    // Set last, once the address is known to be valid. Until then it holds -1, which no bus
    // address can equal and which stands for no bootloader.
    m_values.bootloaderAddress = address;
    return true;
}

// Adds the numbers of a comma-separated list to the set: "3, 5,3" yields 3 and 5, as blanks are
// trimmed and repeats collapse. An absent option leaves the set as it was. If the option is
// repeated, value() gives the last list only.
bool SimulatorCommandLine::readPacketList(const QCommandLineOption &option, QSet<int> *packets)
{
    if (!m_parser.isSet(option))
        return true;
    const QString text = m_parser.value(option);
    for (const QString &item : text.split(QLatin1Char(','))) {
        bool ok = false;
        const uint packet = item.trimmed().toUInt(&ok);
        // An empty item, as in "3,,5", is no number and fails here. The upper limit keeps the cast
        // to int lossless.
        if (!ok || packet < 1 || packet > 1000000) {
            return fail(QStringLiteral("invalid value for --%1: '%2' (expected packet numbers "
                                       "from 1, separated by commas)")
                                .arg(option.names().constFirst(), text));
        }
        packets->insert(int(packet));
    }
    return true;
}

// Sets both ends of the delay range: "250" gives 250 and 250, "100-300" gives 100 and 300. Nothing
// is stored unless both ends are valid.
bool SimulatorCommandLine::readDelay()
{
    if (!m_parser.isSet(m_delayOption))
        return true;
    const QString text = m_parser.value(m_delayOption);
    const QStringList bounds = text.split(QLatin1Char('-'));
    bool okMin = false;
    bool okMax = false;
    // split() returns at least one element, even for an empty text, so constFirst() has something
    // to read.
    const uint minimum = bounds.constFirst().toUInt(&okMin);
    const uint maximum = bounds.size() == 2 ? bounds.constLast().toUInt(&okMax) : minimum;
    if (bounds.size() == 1)
        okMax = okMin;
    // Checking the maximum against the limit covers the minimum too, as it may not be larger.
    // "300-100" is refused rather than swapped, and "5-" fails because its second part is empty.
    if (bounds.size() > 2 || !okMin || !okMax || maximum > uint(MaxDelayMs) || minimum > maximum) {
        return fail(QStringLiteral("invalid value for --delay: '%1' (expected ms or min-max, "
                                   "0 to %2 ms)")
                            .arg(text)
                            .arg(MaxDelayMs));
    }
    m_values.faults.minDelayMs = int(minimum);
    m_values.faults.maxDelayMs = int(maximum);
    return true;
}

// Reads a decimal number from 0 to the maximum. Callers pick a maximum that fits the type they
// cast to afterwards. Hex is not taken here, unlike in readAddress().
bool SimulatorCommandLine::readUnsigned(const QCommandLineOption &option, quint64 maximum,
                                        quint64 *value)
{
    const QString text = m_parser.value(option);
    bool ok = false;
    const quint64 number = text.toULongLong(&ok);
    if (!ok || number > maximum) {
        // The last name is the long one: for names "p" and "port" the message says --port.
        return fail(QStringLiteral("invalid value for --%1: '%2' (expected 0 to %3)")
                            .arg(option.names().constLast(), text)
                            .arg(maximum));
    }
    *value = number;
    return true;
}

// Both bounds are allowed values. The conversion follows the C locale whatever the user's
// settings, so "0.5" is read and "0,5" is refused.
bool SimulatorCommandLine::readReal(const QCommandLineOption &option, double minimum,
                                    double maximum, double *value)
{
    const QString text = m_parser.value(option);
    bool ok = false;
    const double number = text.toDouble(&ok);
    // NaN fails both comparisons, so it is refused with the out-of-range.
    if (!ok || !(number >= minimum && number <= maximum)) {
        return fail(QStringLiteral("invalid value for --%1: '%2' (expected %3 to %4)")
                            .arg(option.names().constLast(), text)
                            .arg(minimum)
                            .arg(maximum));
    }
    *value = number;
    return true;
}
