// The programs' command line as Qt's parser reads it: every option, the
// combinations that make sense, and the ones refused as bad arguments.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using CommandLine::Action;
using DriverChoice::Preference;

namespace {

const CommandLine::Syntax RealProgram{"usb-module-tester", true};
const CommandLine::Syntax Demo{"usb-module-tester-demo", false};

CommandLine::Parsed Parse(const std::vector<const char *> &arguments,
                          const CommandLine::Syntax &program = RealProgram)
{
    QStringList list{QString::fromLatin1(program.name)};
    for (const char *argument : arguments)
        list.append(QString::fromUtf8(argument));
    return CommandLine::Parse(program, list);
}

TEST(CommandLine, ReadsEveryOption)
{
    // Start values, changed one at a time.
    struct Expected {
        Action action = Action::Window;
        Preference driver = Preference::Automatic;
        QString description = QStringLiteral("uniwersalny modul usb");
        QString serialNumber;
        QString location;
        std::uint32_t count = 1;
        std::vector<std::uint8_t> expect;
        bool json = false;

        Expected &Driver(Preference p) { return driver = p, *this; }
        Expected &Description(const char *d) { return description = QString::fromUtf8(d), *this; }
        Expected &Serial(const char *s) { return serialNumber = QString::fromUtf8(s), *this; }
        Expected &Location(const char *l) { return location = QString::fromUtf8(l), *this; }
        Expected &Count(std::uint32_t n) { return count = n, *this; }
        Expected &Expect(std::vector<std::uint8_t> e) { return expect = std::move(e), *this; }
        Expected &Json() { return json = true, *this; }
    };
    const auto with = [](Action action) {
        Expected expected;
        expected.action = action;
        return expected;
    };
    const struct {
        std::vector<const char *> arguments;
        Expected expected;
    } cases[] = {
        {{}, with(Action::Window)},
        {{"--help"}, with(Action::Help)},
        {{"-h"}, with(Action::Help)},
        {{"--test", "--help"}, with(Action::Help)},
        {{"--version"}, with(Action::Version)},
        {{"--version", "--driver=serial"}, with(Action::Version).Driver(Preference::Serial)},
        {{"--list"}, with(Action::List)},
        {{"--list", "--json"}, with(Action::List).Json()},
        {{"--test"}, with(Action::Test)},
        {{"--test", "--json"}, with(Action::Test).Json()},
        {{"--test", "--count", "250"}, with(Action::Test).Count(250)},
        {{"--test", "--count=4294967295"}, with(Action::Test).Count(4294967295u)},
        {{"--test", "--description", "inny modul"}, with(Action::Test).Description("inny modul")},
        {{"--test", "--description", "modu\xc5\x82"},
         with(Action::Test).Description("modu\xc5\x82")},
        {{"--test", "--serial", "UMU00002"}, with(Action::Test).Serial("UMU00002")},
        {{"--test", "--location=1-1.2", "--serial=\xc5\x81"},
         with(Action::Test).Location("1-1.2").Serial("\xc5\x81")},
        {{"--all"}, with(Action::All)},
        {{"--all", "--json", "--count=3"}, with(Action::All).Json().Count(3)},
        {{"--all", "--description", "inny modul"}, with(Action::All).Description("inny modul")},
        {{"--watch"}, with(Action::Watch)},
        {{"--watch", "--json", "--serial", "X"}, with(Action::Watch).Json().Serial("X")},
        {{"--test", "--expect", "30 31 ff"}, with(Action::Test).Expect({0x30, 0x31, 0xff})},
        {{"--test", "--expect=4F4e"}, with(Action::Test).Expect({0x4f, 0x4e})},
        {{"--test", "--driver=library"}, with(Action::Test).Driver(Preference::Library)},
        {{"--list", "--driver", "serial"}, with(Action::List).Driver(Preference::Serial)},
        {{"--driver=serial"}, with(Action::Window).Driver(Preference::Serial)},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const char *argument : c.arguments)
            line += std::string(argument) + ' ';
        SCOPED_TRACE(line);
        const CommandLine::Parsed parsed = Parse(c.arguments);
        ASSERT_EQ(parsed.error, "");
        const CommandLine::Options &o = parsed.options;
        EXPECT_EQ(o.action, c.expected.action);
        EXPECT_EQ(o.driver, c.expected.driver);
        if (CommandLine::Tests(o.action)) {
            EXPECT_EQ(o.description, c.expected.description);
            EXPECT_EQ(o.serialNumber, c.expected.serialNumber);
            EXPECT_EQ(o.location, c.expected.location);
        }
        EXPECT_EQ(o.count, c.expected.count);
        EXPECT_EQ(o.expect, c.expected.expect);
        EXPECT_EQ(o.json, c.expected.json);
    }
}

TEST(CommandLine, RefusesBadArgumentsWithAReason)
{
    const struct {
        std::vector<const char *> arguments;
        const char *error;
        const CommandLine::Syntax *program;
    } cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'.", &RealProgram},
        {{"extra"}, "unexpected argument 'extra'", &RealProgram},
        {{"--list", "--test"}, "--list and --test do not go together", &RealProgram},
        {{"--test", "--all"}, "--test and --all do not go together", &RealProgram},
        {{"--all", "--watch"}, "--all and --watch do not go together", &RealProgram},
        {{"--list", "--watch"}, "--list and --watch do not go together", &RealProgram},
        {{"--count=2"}, "--count needs --test, --all, --watch or --station", &RealProgram},
        {{"--list", "--expect=30"},
         "--expect needs --test, --all, --watch or --station",
         &RealProgram},
        {{"--description=x"},
         "--description needs --test, --all, --watch or --station",
         &RealProgram},
        {{"--location=1-1"}, "--location needs --test, --all, --watch or --station", &RealProgram},
        {{"--json"}, "--json needs --list, --test, --all, --watch or --report", &RealProgram},
        {{"--test", "--report"}, "--test and --report do not go together", &RealProgram},
        {{"--watch", "--report"}, "--watch and --report do not go together", &RealProgram},
        {{"--list", "--record"},
         "--record needs --test, --all, --watch or --station",
         &RealProgram},
        {{"--report", "--record"},
         "--record needs --test, --all, --watch or --station",
         &RealProgram},
        {{"--list", "--database=r.sqlite"},
         "--database needs --test, --all, --watch, --station or --report",
         &RealProgram},
        {{"--all", "--station-name=s1"}, "--station-name needs --record", &RealProgram},
        {{"--test", "--station-name=s1"}, "--station-name needs --record", &RealProgram},
        {{"--report", "--operator=anna"}, "--operator needs --record", &RealProgram},
        {{"--list", "--serial=A1"},
         "--serial needs --test, --all, --watch, --station or --report",
         &RealProgram},
        {{"--test", "--record", "--station-name="}, "--station-name needs a name", &RealProgram},
        {{"--report", "--serial="}, "--serial needs a text", &RealProgram},
        {{"--report", "--database="}, "--database: no file named", &RealProgram},
        // What is wrong with a URL, never the URL: it may hold a password.
        {{"--test", "--database=postgresql://u:secret@host"},
         "--database: the URL names no database "
         "(postgresql://[user[:password]@]host[:port]/dbname)",
         &RealProgram},
        {{"--test", "--database=postgresql://u:secret@/db"},
         "--database: the URL names no host",
         &RealProgram},
        {{"--test", "--database=postgresql://u:secret@h:99999/db"},
         "--database: the URL's port is not a number from 1 to 65535",
         &RealProgram},
        {{"--test", "--database=postgresql://u:secret@[::1/db"},
         "--database: the URL's host has no closing ]",
         &RealProgram},
        {{"--test", "--database=postgresql://h/db?options=-c%20x%3D'1'"},
         "--database: the URL's parameter 'options' is not a plain key=value",
         &RealProgram},
        {{"--test", "--count"}, "Missing value after '--count'.", &RealProgram},
        {{"--test", "--count=0"},
         "--count takes a whole number from 1 to 4294967295, not '0'",
         &RealProgram},
        {{"--test", "--count=-1"},
         "--count takes a whole number from 1 to 4294967295, not '-1'",
         &RealProgram},
        {{"--test", "--count=4294967296"},
         "--count takes a whole number from 1 to 4294967295, not '4294967296'",
         &RealProgram},
        {{"--test", "--count=lots"},
         "--count takes a whole number from 1 to 4294967295, not 'lots'",
         &RealProgram},
        {{"--test", "--expect=3"}, "--expect takes hex bytes", &RealProgram},
        {{"--test", "--expect=zz"}, "--expect takes hex bytes", &RealProgram},
        {{"--test", "--expect="}, "--expect takes hex bytes", &RealProgram},
        // Pairs that Qt's number parsing would have read as one byte each.
        {{"--test", "--expect=1\v"}, "--expect takes hex bytes", &RealProgram},
        {{"--test", "--expect=+1+f"}, "--expect takes hex bytes", &RealProgram},
        {{"--test", "--description="}, "--description needs a text", &RealProgram},
        {{"--all", "--serial="}, "--serial needs a text", &RealProgram},
        {{"--watch", "--location", ""}, "--location needs a text", &RealProgram},
        {{"--driver=usb"}, "--driver takes library or serial, not 'usb'", &RealProgram},
        // What the caller wrote is quoted back with what would act on a
        // terminal escaped.
        {{"--bogus\x1b[2J"}, "Unknown option 'bogus\\x1b[2J'.", &RealProgram},
        {{"extra\nline"}, "unexpected argument 'extra\\x0aline'", &RealProgram},
        {{"--driver=\x1b]0;x\x07"},
         "--driver takes library or serial, not '\\x1b]0;x\\x07'",
         &RealProgram},
        {{"--station", "--json"}, "--json needs --list", &RealProgram},
        {{"--station", "--all"}, "--all and --station do not go together", &RealProgram},
        {{"--watch", "--slots=A=1-1"}, "--slots needs --station", &RealProgram},
        {{"--quiet"}, "--quiet needs --station", &Demo},
        {{"--station", "--slots="}, "--slots: '' is not NAME=LOCATION", &RealProgram},
        {{"--station", "--slots=A"}, "--slots: 'A' is not NAME=LOCATION", &RealProgram},
        {{"--station", "--slots=A=1-1,"}, "--slots: '' is not NAME=LOCATION", &RealProgram},
        {{"--station", "--slots==1-1"}, "--slots: '=1-1' is not NAME=LOCATION", &RealProgram},
        {{"--station", "--slots=A="}, "--slots: 'A=' is not NAME=LOCATION", &RealProgram},
        {{"--station", "--slots=A=1=1"}, "--slots: 'A=1=1' is not NAME=LOCATION", &RealProgram},
        {{"--station", "--slots=A=1-1,A=1-2"}, "--slots: the name 'A' is given twice", &Demo},
        {{"--station", "--slots=A=1-1,B= 1-1"},
         "--slots: the location '1-1' is given twice",
         &Demo},
        // The demo has its simulated module and no other driver to choose.
        {{"--driver=serial"}, "Unknown option 'driver'.", &Demo},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const char *argument : c.arguments)
            line += std::string(argument) + ' ';
        SCOPED_TRACE(line);
        const CommandLine::Parsed parsed = Parse(c.arguments, *c.program);
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
        EXPECT_EQ(parsed.error.find("secret"), std::string::npos) << parsed.error;
    }
}

TEST(CommandLine, ReadsTheRecordingOptionsAndTheDatabaseTheyName)
{
    using DatabaseTarget::Kind;
    CommandLine::Parsed parsed = Parse({"--test", "--record"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.record);
    EXPECT_FALSE(parsed.options.database); // the station's own file
    EXPECT_TRUE(parsed.options.stationName.isEmpty());

    // --database implies --record with --test, and only names the file to
    // --report.
    parsed = Parse({"--test", "--database", "/tmp/r.sqlite", "--station-name", "line 2",
                    "--operator", "Zofia Łęcka"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.record);
    ASSERT_TRUE(parsed.options.database);
    EXPECT_EQ(parsed.options.database->kind, Kind::SQLite);
    EXPECT_EQ(parsed.options.database->sqlitePath, QStringLiteral("/tmp/r.sqlite"));
    EXPECT_EQ(parsed.options.stationName, QStringLiteral("line 2"));
    EXPECT_EQ(parsed.options.operatorName, QStringLiteral("Zofia Łęcka"));
    // --all and --watch record too; their children get --database as given.
    for (const char *action : {"--all", "--watch"}) {
        SCOPED_TRACE(action);
#ifndef _WIN32 // no PostgreSQL driver there, and the option is refused
        parsed = Parse({action, "--database=postgresql://line:secret@db.example/results"});
        ASSERT_EQ(parsed.error, "");
        EXPECT_TRUE(parsed.options.record);
        ASSERT_TRUE(parsed.options.database);
        EXPECT_EQ(parsed.options.database->kind, Kind::PostgreSql);
        EXPECT_EQ(parsed.options.databaseText,
                  QStringLiteral("postgresql://line:secret@db.example/results"));
#endif
        parsed = Parse({action, "--database=r.sqlite"});
        ASSERT_EQ(parsed.error, "");
        EXPECT_TRUE(parsed.options.record);
        EXPECT_EQ(parsed.options.databaseText, QStringLiteral("r.sqlite"));
        parsed = Parse({action, "--record", "--operator=anna"});
        ASSERT_EQ(parsed.error, "");
        EXPECT_TRUE(parsed.options.record);
        EXPECT_FALSE(parsed.options.database);
    }
    parsed = Parse({"--report", "--database=r.sqlite", "--serial=A5XK3RJT", "--json"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.action, Action::Report);
    EXPECT_FALSE(parsed.options.record);
    EXPECT_EQ(parsed.options.serialNumber, QStringLiteral("A5XK3RJT"));

    const struct {
        const char *url;
        const char *user, *password, *host;
        int port;
        const char *database;
        QStringList options;
        const char *shown;
    } urls[] = {
        {"postgresql://line@db.example:5433/results",
         "line",
         "",
         "db.example",
         5433,
         "results",
         {},
         "postgresql://line@db.example:5433/results"},
        {"postgres://db.example/results",
         "",
         "",
         "db.example",
         0,
         "results",
         {},
         "postgresql://db.example/results"},
        // Percent-encoded as libpq reads them: a password with an @ and a /,
        // a socket folder as the host.
        {"postgresql://line:p%40ss%2Fw@%2Frun%2Fpg/line%201",
         "line",
         "p@ss/w",
         "/run/pg",
         0,
         "line 1",
         {},
         "postgresql://line@%2Frun%2Fpg/line%201"},
        {"postgresql://[::1]:5432/r?sslmode=require&connect_timeout=2", "", "", "::1", 5432, "r",
         QStringList{"sslmode=require", "connect_timeout=2"}, "postgresql://[::1]:5432/r"},
        {"postgresql://h/r?password=secret&user=u",
         "u",
         "secret",
         "h",
         0,
         "r",
         {},
         "postgresql://u@h/r"},
    };
    for (const auto &u : urls) {
        SCOPED_TRACE(u.url);
        // What the option takes, whether or not this build can reach it.
        const DatabaseTarget::Parsed url = DatabaseTarget::Parse(QString::fromUtf8(u.url));
        ASSERT_EQ(url.error, "");
        const DatabaseTarget::Target &t = url.target;
        EXPECT_EQ(t.kind, Kind::PostgreSql);
        EXPECT_EQ(t.server.user, QString::fromUtf8(u.user));
        EXPECT_EQ(t.server.password, QString::fromUtf8(u.password));
        EXPECT_EQ(t.server.host, QString::fromUtf8(u.host));
        EXPECT_EQ(t.server.port, u.port);
        EXPECT_EQ(t.server.database, QString::fromUtf8(u.database));
        EXPECT_EQ(t.server.options, u.options);
        EXPECT_EQ(DatabaseTarget::Display(t).toStdString(), u.shown);
    }
}

#ifdef _WIN32
// No PostgreSQL client library is built for Windows: a test whose verdict
// could go nowhere is not started.
TEST(CommandLine, APostgreSqlDatabaseIsRefusedWhereThereIsNoDriverForIt)
{
    const CommandLine::Parsed parsed =
        Parse({"--test", "--database=postgresql://line:secret@db.example/results"});
    EXPECT_EQ(parsed.error, "--database: this build has no PostgreSQL driver: on Windows the "
                            "tool records to SQLite files only (see the README, section Windows)");
    EXPECT_EQ(Parse({"--test", "--database=C:\\results.sqlite"}).error, "");
}
#endif

// The station window takes the options of the tray's tests, --record's, and
// its own.
TEST(CommandLine, ReadsTheStationsSlotsInTheirOrder)
{
    CommandLine::Parsed parsed =
        Parse({"--station", "--slots", " B = 1-1.2,A=1-1.1 ,Łódź 3=1-1.3", "--quiet", "--count=3",
               "--record", "--station-name=line-2"});
    ASSERT_EQ(parsed.error, "");
    const CommandLine::Options &o = parsed.options;
    EXPECT_EQ(o.action, Action::Station);
    using Slot = std::pair<QString, QString>;
    EXPECT_EQ(o.slotNames, (std::vector<Slot>{{"B", "1-1.2"},
                                              {"A", "1-1.1"},
                                              {QString::fromUtf8("Łódź 3"), "1-1.3"}}));
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.count, 3u);
    EXPECT_TRUE(o.record);
    EXPECT_EQ(o.stationName, QStringLiteral("line-2"));

    parsed = Parse({"--station"}, Demo);
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.options.slotNames.empty());
    EXPECT_FALSE(parsed.options.quiet);
    EXPECT_FALSE(parsed.options.record);
}

TEST(CommandLine, ExpectTakesAsManyBytesAsTheBufferHolds)
{
    const std::string full(std::size_t{2} * 32768, 'a');
    EXPECT_EQ(Parse({"--test", ("--expect=" + full).c_str()}).error, "");
    EXPECT_NE(Parse({"--test", ("--expect=" + full + "aa").c_str()}).error, "");
}

TEST(CommandLine, HelpNamesTheProgramAndItsOptions)
{
    const std::string real = CommandLine::HelpText(RealProgram);
    const std::string demo = CommandLine::HelpText(Demo);
    EXPECT_EQ(real.rfind("Usage: usb-module-tester [options]\n", 0), 0u) << real;
    EXPECT_EQ(demo.rfind("Usage: usb-module-tester-demo [options]\n", 0), 0u) << demo;
    for (const char *option : {"--help",
                               "--version",
                               "--list",
                               "--test",
                               "--all",
                               "--watch",
                               "--description <text>",
                               "--serial <SN>",
                               "--location <path>",
                               "--count <N>",
                               "--expect <hex>",
                               "--json",
                               "--record",
                               "--database <file|url>",
                               "--station-name <name>",
                               "--operator <name>",
                               "--report",
                               "--station",
                               "--slots <list>",
                               "--quiet"}) {
        EXPECT_NE(real.find(option), std::string::npos) << option;
        EXPECT_NE(demo.find(option), std::string::npos) << option;
    }
    EXPECT_NE(real.find("--driver <library|serial>"), std::string::npos);
    EXPECT_EQ(demo.find("--driver"), std::string::npos);
}

} // namespace
