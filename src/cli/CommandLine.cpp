/*
 * Turns a program's arguments into checked Options or one error text, and builds the help text
 * from the same definitions. Parse constructs Definitions, lets Qt split the arguments and hands
 * both to Check. Check settles the action before most other options, since the action decides
 * which of them are allowed, and leaves slots, recording, count and hex values to helpers. The
 * first problem ends the check, so Options may be half filled whenever the error text is
 * non-empty. The functions here neither print nor exit; they hand their result to the caller.
 */
#include "CommandLine.h"

#include "DeviceAccess.h"
#include "ModuleSetup.h"
#include "SafeText.h"
#include "SqlConnection.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <limits>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace CommandLine {

namespace {

// Every option, defined once for parsing and for the help text.
struct Definitions {
    // The body runs after the option members below have been initialised, so they are complete
    // when the parser takes them. The members are used again later as the keys for isSet() and
    // value().
    explicit Definitions(const Syntax &syntax) : choosesDriver(syntax.choosesDriver)
    {
        parser.setApplicationDescription(
            QStringLiteral(
                "Tests the USB module \"%1\". Without options it opens the test window;\n"
                "--station opens the station window, a tile per USB port.\n"
                "Exit status of --list, --test, --all, --watch and --report: 0 all good, 1 an\n"
                "answer differed or was short, 2 a driver call failed, no module was found, or\n"
                "the results database could not be written or read, 64 bad arguments. Ctrl-C\n"
                "or SIGTERM stops a run; the status then says what the verdicts so far say.")
                .arg(QString::fromLatin1(ModuleSetup::ModuleDescription)));
        // Reads -list as --list. By default Qt would take a single dash as a bundle of one-letter
        // options, here -l -i -s -t, and refuse them as unknown. The one-letter -h still works.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // The help text shows the options in the order they are added. An option that is only a
        // member and is missing from this list would be unknown to the parser.
        parser.addOptions({help,   version,  list,        test,         all,
                           watch,  station,  slotNames,   quiet,        description,
                           serial, location, count,       expect,       json,
                           record, database, stationName, operatorName, report});
        // Without a choice of driver, --driver stays out of the help and counts as an unknown
        // option. Check therefore looks at choosesDriver before it asks the parser about this
        // option.
        if (choosesDriver)
            parser.addOption(driver);
    }

    bool choosesDriver;
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help and exits.")};
    QCommandLineOption version{
        QStringLiteral("version"),
        QStringLiteral("Shows the version and the driver the program would use, and exits.")};
    QCommandLineOption list{QStringLiteral("list"),
                            QStringLiteral("Lists every attached module: index, description, "
                                           "serial number and, where the driver can tell, port.")};
    QCommandLineOption test{
        QStringLiteral("test"),
        QStringLiteral("Opens the module and sets it up as Open does, runs Send --count times, "
                       "compares each answer, closes the module and prints the verdict.")};
    QCommandLineOption all{
        QStringLiteral("all"),
        QStringLiteral("Tests every attached module that matches, all at once, each as --test "
                       "does in a process of its own; one line per module as it finishes, then "
                       "a summary.")};
    QCommandLineOption watch{
        QStringLiteral("watch"),
        QStringLiteral("Tests each matching module as it is plugged in (those attached already "
                       "first), once per plug-in, until stopped.")};
    QCommandLineOption station{
        QStringLiteral("station"),
        QStringLiteral("Opens the station window: a tile per USB port with the verdict of the "
                       "module last plugged in there, each module tested as --watch does; the "
                       "batch's counts, a scanned label to check the next module's serial "
                       "number against.")};
    // The last text names a value, and that is what makes an option take one. Options without it
    // are plain switches.
    QCommandLineOption slotNames{
        QStringLiteral("slots"),
        QStringLiteral("The station's slots, named and in order: NAME=LOCATION,... "
                       "(e.g. A=1-1.1,B=1-1.2; default: a tile for each port as modules show "
                       "up)."),
        QStringLiteral("list")};
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("No beep from the station window on FAIL and ERROR.")};
    // The default appears in the help text only. Qt is given no default value, so value() is empty
    // when the option is absent, and Check fills in the description itself.
    QCommandLineOption description{QStringLiteral("description"),
                                   QStringLiteral(
                                       "The description of the module to test (default: %1).")
                                       .arg(QString::fromLatin1(ModuleSetup::ModuleDescription)),
                                   QStringLiteral("text")};
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("Tests only the module with this serial number; "
                                             "with --report, shows that module's history."),
                              QStringLiteral("SN")};
    QCommandLineOption location{
        QStringLiteral("location"),
        QStringLiteral("Tests only the module in this USB port, as the kernel names it "
                       "(e.g. 1-1.2; --list shows it)."),
        QStringLiteral("path")};
    QCommandLineOption count{QStringLiteral("count"),
                             QStringLiteral("How many exchanges --test runs (default: 1)."),
                             QStringLiteral("N")};
    QCommandLineOption expect{
        QStringLiteral("expect"),
        QStringLiteral("The answer --test expects, as hex bytes (default: the 32-byte test "
                       "block, which the module loops back)."),
        QStringLiteral("hex")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral(
                                "Prints what --list, --test, --all or --report found as one JSON "
                                "document; --watch prints one JSON object a line.")};
    QCommandLineOption record{
        QStringLiteral("record"),
        QStringLiteral("Keeps every verdict of --test, --all, --watch or --station in the results "
                       "database (default: results.sqlite in the user's data folder).")};
    QCommandLineOption database{
        QStringLiteral("database"),
        QStringLiteral("The results database of --record and --report: an SQLite file, or "
                       "postgresql://[user[:password]@]host[:port]/dbname. Implies --record "
                       "with --test, --all, --watch or --station."),
        QStringLiteral("file|url")};
    QCommandLineOption stationName{QStringLiteral("station-name"),
                                   QStringLiteral("The station a record names (default: the "
                                                  "host name)."),
                                   QStringLiteral("name")};
    QCommandLineOption operatorName{QStringLiteral("operator"),
                                    QStringLiteral("Who tested, as a record names them (default: "
                                                   "nobody)."),
                                    QStringLiteral("name")};
    QCommandLineOption report{
        QStringLiteral("report"),
        QStringLiteral("Prints from the results database, per station and day (UTC): modules "
                       "tested, passed, failed, and the first-pass yield.")};
    QCommandLineOption driver{
        QStringLiteral("driver"),
        QStringLiteral("Uses the chip maker's library or the kernel's serial ports instead of "
                       "choosing by what is there."),
        QStringLiteral("library|serial")};
};

std::string Text(const QString &text) { return text.toLocal8Bit().toStdString(); }

// A caller's text quoted back in a message, which goes to a terminal.
std::string Shown(const QString &text) { return SafeText::ForTerminal(text); }

bool ParseCount(const QString &text, std::uint32_t &count)
{
    bool ok = false;
    // Read 64 bits wide so that a number past the 32-bit range is seen and refused: 4294967296
    // would otherwise become 0 in the cast below. Text that is no number, a negative one or one
    // beyond 64 bits clears `ok`.
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value == 0 || value > std::numeric_limits<std::uint32_t>::max())
        return false;
    count = static_cast<std::uint32_t>(value);
    return true;
}

// Hex digit pairs, with white space allowed between them.
bool ParseHex(const QString &text, std::vector<std::uint8_t> &bytes)
{
    QString digits = text;
    // Blanks go before the length is checked, so only digits count: "4a 01" leaves four digits,
    // which are two bytes. A blank inside a pair disappears too, so "4 a" is the byte 4a.
    digits.remove(QChar(' ')).remove(QChar('\t'));
    // An odd number of digits has to be refused here, because the loop below reads digits[i + 1]
    // without a check of its own.
    if (digits.isEmpty() || digits.size() % 2 != 0 ||
        static_cast<std::uint32_t>(digits.size() / 2) > DeviceAccess::BufferSize)
        return false;
    // Digit by digit: Qt's number parsing would take a pair such as "+1"
    // or "1" and a vertical tab for a byte.
    const auto digit = [](QChar c) {
        const char16_t u = c.unicode();
        return u >= '0' && u <= '9'   ? u - '0'
               : u >= 'a' && u <= 'f' ? u - 'a' + 10
               : u >= 'A' && u <= 'F' ? u - 'A' + 10
                                      : -1;
    };
    // On failure `bytes` may hold the pairs read before the bad one, so a caller must not use it
    // after false.
    bytes.clear();
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int high = digit(digits[i]);
        const int low = digit(digits[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // The pair "4a" gives 4 * 16 + 10 = 74.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

// `before` and the text in single quotes. (Built piece by piece: GCC 12's
// -Wrestrict misreads a literal added to a temporary string here.)
std::string Quoted(const char *before, const QString &text)
{
    std::string quoted(before);
    quoted += '\'';
    quoted += Text(text);
    quoted += '\'';
    return quoted;
}

// NAME=LOCATION,...: every name and every location once, none empty.
std::string ParseSlots(const QString &text, std::vector<std::pair<QString, QString>> &named)
{
    const QString syntax = QStringLiteral(" (NAME=LOCATION,..., e.g. A=1-1.1,B=1-1.2)");
    named.clear();
    // split() keeps empty items, so a trailing or doubled comma yields an item without a name,
    // which is refused below. An empty list is refused the same way.
    for (const QString &item : text.split(QChar(','))) {
        const qsizetype equals = item.indexOf(QChar('='));
        const QString name = item.left(equals).trimmed();
        // Only the first "=" splits the item, and blanks around both parts are dropped: " A =
        // 1-1.1" gives "A" and "1-1.1". Without any "=" the index is -1 and mid(0) would return
        // the whole item, hence the empty string.
        const QString location = equals < 0 ? QString() : item.mid(equals + 1).trimmed();
        if (equals < 0 || name.isEmpty() || location.isEmpty() || location.contains(QChar('=')))
            return Quoted("", item) + " is not NAME=LOCATION" + Text(syntax);
        // Compares with every pair accepted so far: "A=1-1.1,A=1-1.2" fails on the name,
        // "A=1-1.1,B=1-1.1" on the location. The comparison is exact, so "A" and "a" are two
        // names.
        for (const auto &[knownName, knownLocation] : named) {
            if (knownName == name)
                return Quoted("the name ", name) + " is given twice";
            if (knownLocation == location)
                return Quoted("the location ", location) + " is given twice";
        }
        named.emplace_back(name, location);
    }
    return {};
}

// --record and what goes with it, and --report.
std::string CheckRecording(Definitions &d, Options &options)
{
    QCommandLineParser &p = d.parser;
    // Tests() includes --station, whose children record as --test does.
    const bool test = Tests(options.action);
    if (p.isSet(d.record) && !test)
        return "--record needs --test, --all, --watch or --station";
    if (p.isSet(d.database) && !test && options.action != Action::Report)
        return "--database needs --test, --all, --watch, --station or --report";
    // For an action that tests, --database alone turns recording on. With --report this stays
    // false, and the database is only the place to read from.
    options.record = test && (p.isSet(d.record) || p.isSet(d.database));
    // Has to follow the line that settles options.record, so that --database without --record is
    // enough for these two names as well.
    for (const QCommandLineOption *recordOnly : {&d.stationName, &d.operatorName})
        if (p.isSet(*recordOnly) && !options.record)
            return "--" + Text(recordOnly->names().constFirst()) + " needs --record";

    if (p.isSet(d.database)) {
        // Parsed while the arguments are checked, so a malformed target ends the program's start
        // before a module is tested.
        const DatabaseTarget::Parsed parsed = DatabaseTarget::Parse(p.value(d.database));
        // Never the text itself: it may hold a password.
        if (!parsed.error.isEmpty())
            return "--database: " + Text(parsed.error);
        // Rather than test a module whose verdict could go nowhere.
        if (const QString missing = SqlConnection::MissingDriver(parsed.target.kind);
            !missing.isEmpty())
            return "--database: " + Text(missing);
        options.database = parsed.target;
        // The typed text is kept beside the parsed target because ChildArguments passes it on to
        // each child, which parses it again.
        options.databaseText = p.value(d.database);
    }
    if (p.isSet(d.stationName)) {
        // An empty name given on purpose is refused, since an empty stationName in Options stands
        // for the host name.
        options.stationName = p.value(d.stationName);
        if (options.stationName.isEmpty())
            return "--station-name needs a name";
    }
    // value() is empty when the option is absent, which is also how Options says nobody was named.
    // An empty --operator is therefore accepted, unlike an empty --station-name.
    options.operatorName = p.value(d.operatorName);
    return {};
}

// Returns the first problem found, or an empty text when `options` is complete. Steps that depend
// on the action must stay below the loop that chooses it.
std::string Check(Definitions &d, Options &options)
{
    QCommandLineParser &p = d.parser;
    if (!p.positionalArguments().isEmpty())
        return "unexpected argument '" + Shown(p.positionalArguments().constFirst()) + "'";
    // Comes before the options are checked against each other, so --help still works beside
    // something that would be refused, such as --count 0.
    if (p.isSet(d.help)) {
        options.action = Action::Help;
        return {};
    }
    // Settled before --version returns, because that action tells which driver the program would
    // use.
    if (d.choosesDriver && p.isSet(d.driver)) {
        const QString value = p.value(d.driver);
        if (value == QLatin1String("library"))
            options.driver = DriverChoice::Preference::Library;
        else if (value == QLatin1String("serial"))
            options.driver = DriverChoice::Preference::Serial;
        else
            return "--driver takes library or serial, not '" + Shown(value) + "'";
    }
    if (p.isSet(d.version)) {
        options.action = Action::Version;
        return {};
    }
    // When none of these is set, options.action keeps its default, Action::Window.
    const std::pair<const QCommandLineOption *, Action> actions[] = {
        {&d.list, Action::List},   {&d.test, Action::Test},       {&d.all, Action::All},
        {&d.watch, Action::Watch}, {&d.station, Action::Station}, {&d.report, Action::Report},
    };
    const QCommandLineOption *chosen = nullptr;
    for (const auto &[option, action] : actions) {
        if (!p.isSet(*option))
            continue;
        // The message follows the order of the table, not that of the command line: "--all --list"
        // gives "--list and --all do not go together".
        if (chosen != nullptr)
            return "--" + Text(chosen->names().constFirst()) + " and --" +
                   Text(option->names().constFirst()) + " do not go together";
        chosen = option;
        options.action = action;
    }
    // Opening the test window is not one of the actions in Tests(), so --count on its own is
    // refused too.
    for (const QCommandLineOption *testOnly : {&d.description, &d.location, &d.count, &d.expect})
        if (p.isSet(*testOnly) && !Tests(options.action))
            return "--" + Text(testOnly->names().constFirst()) +
                   " needs --test, --all, --watch or --station";
    // Kept apart from the loop above because --report takes a serial number as well, to show one
    // module's history.
    if (p.isSet(d.serial) && !Tests(options.action) && options.action != Action::Report)
        return "--serial needs --test, --all, --watch, --station or --report";
    if (p.isSet(d.json) && (options.action == Action::Window || options.action == Action::Station))
        return "--json needs --list, --test, --all, --watch or --report";
    options.json = p.isSet(d.json);
    for (const QCommandLineOption *stationOnly : {&d.slotNames, &d.quiet})
        if (p.isSet(*stationOnly) && options.action != Action::Station)
            return "--" + Text(stationOnly->names().constFirst()) + " needs --station";
    options.quiet = p.isSet(d.quiet);
    if (p.isSet(d.slotNames)) {
        const std::string error = ParseSlots(p.value(d.slotNames), options.slotNames);
        if (!error.empty())
            return "--slots: " + error;
    }
    if (std::string error = CheckRecording(d, options); !error.empty())
        return error;

    // Set before the loop below, so that --description can replace it.
    options.description = QString::fromLatin1(ModuleSetup::ModuleDescription);
    const std::pair<const QCommandLineOption *, QString *> names[] = {
        {&d.description, &options.description},
        {&d.serial, &options.serialNumber},
        {&d.location, &options.location},
    };
    for (const auto &[option, name] : names) {
        if (!p.isSet(*option))
            continue;
        *name = p.value(*option);
        // An empty serial number or location in Options means that none was given. If --serial ""
        // were let through, it would widen the choice to other modules instead of narrowing it.
        if (name->isEmpty())
            return "--" + Text(option->names().constFirst()) + " needs a text";
    }
    // An absent --count leaves the default of 1 from Options in place.
    if (p.isSet(d.count) && !ParseCount(p.value(d.count), options.count))
        return "--count takes a whole number from 1 to 4294967295, not '" +
               Shown(p.value(d.count)) + "'";
    // ParseHex refuses an empty value, so an empty options.expect can only mean that --expect was
    // absent and the test block is expected.
    if (p.isSet(d.expect) && !ParseHex(p.value(d.expect), options.expect))
        return "--expect takes hex bytes (two digits each, 1 to " +
               std::to_string(DeviceAccess::BufferSize) + " of them), not '" +
               Shown(p.value(d.expect)) + "'";
    return {};
}

} // namespace

Parsed Parse(const Syntax &syntax, const QStringList &arguments)
{
    Definitions definitions(syntax);
    Parsed parsed;
    // parse(), unlike Qt's process(), neither prints nor exits; it returns false for an unknown
    // option or a missing value. It takes the first entry of `arguments` for the program's name
    // and skips it.
    if (!definitions.parser.parse(arguments)) {
        parsed.error = Shown(definitions.parser.errorText());
        return parsed;
    }
    parsed.error = Check(definitions, parsed.options);
    return parsed;
}

std::string HelpText(const Syntax &syntax)
{
    Definitions definitions(syntax);
    const QString text = definitions.parser.helpText();
    // Qt names the program after the application object's first argument,
    // or not at all without one: the usage line names it as it is installed.
    const qsizetype firstLineEnd = text.indexOf(QChar('\n'));
    // Replaces Qt's whole first line. mid() starts at the line break itself, so the rest of the
    // help follows on its own line.
    return "Usage: " + std::string(syntax.name) + " [options]" + Text(text.mid(firstLineEnd));
}

QStringList Arguments(int argc, char **argv)
{
    QStringList arguments;
#ifdef _WIN32
    int count = 0;
    // The array and its strings are one block, so a single LocalFree releases them, after the loop
    // has copied each string. A null result falls through to argv below.
    if (wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.append(QString::fromWCharArray(wide[i]));
        ::LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

} // namespace CommandLine
