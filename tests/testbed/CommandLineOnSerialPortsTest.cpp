// The real program's --list and --test on the kernel's ftdi_sio, started as a
// test station's script starts it, against the emulated chip: what it prints
// on which stream, its exit status, and the JSON it prints instead, for a
// module that loops back, answers part of the block or other bytes, or is
// silent, and for no module at all.

#include "EmulatedChip.h"
#include "HostileNames.h"
#include "InGuest.h"
#include "ModuleSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Ft232rDescriptors::Module;
using Ft232rDescriptors::OtherVendorsAdapter;
using ModuleSetup::TestBlock;
using Testbed::EmulatedChip;
using Testbed::ModuleAnswer;

constexpr const char *Program = UMT_PROGRAM; // the build's usb-module-tester
const std::string DriverLine = "usb-module-tester: driver: serial ports (Linux tty)";

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// The program with these arguments after --driver=serial, to its end.
Finished RunProgram(const QStringList &arguments)
{
    QProcess process;
    process.start(QString::fromUtf8(Program),
                  QStringList{QStringLiteral("--driver=serial")} << arguments);
    // A whole run: the program's start-up, Open, the exchanges and Close.
    const auto endsWithin =
        std::chrono::duration_cast<std::chrono::milliseconds>(3 * Testbed::ComesWithin);
    EXPECT_TRUE(process.waitForFinished(static_cast<int>(endsWithin.count())))
        << "the program did not end";
    Finished finished;
    finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput().toStdString();
    finished.err = process.readAllStandardError().toStdString();
    return finished;
}

// The text with each round-trip time made fixed, so that lines compare exactly.
std::string WithoutTimes(const std::string &text)
{
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{3} ms"), "T ms");
}

bool StartsWith(const std::string &text, const std::string &start)
{
    return text.rfind(start, 0) == 0;
}

QJsonObject Json(const Finished &run)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << run.out;
    EXPECT_TRUE(document.isObject()) << run.out;
    return document.object();
}

class CommandLineOnSerialPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(modulePort = module.PlugIn());
        // The guest's first exchange is its slowest; the program's has only
        // 100 ms.
        ASSERT_EQ(module.EchoThroughThePort(), "");
    }

    EmulatedChip module{Module()};
    std::string modulePort;
};

TEST_F(CommandLineOnSerialPorts, TestGivesTheVerdictOfEachWayTheModuleAnswers)
{
    ModuleAnswer partial;
    partial.echoAtMost = 20;
    // Other bytes: the block with byte 5 changed, in place of the echo.
    std::vector<std::uint8_t> other = TestBlock();
    other[5] = 0x00;
    ModuleAnswer otherBytes = ModuleAnswer::Silent();
    otherBytes.late = other;
    const struct {
        const char *what;
        ModuleAnswer answer;
        QStringList arguments;
        std::size_t blocks; // the exchanges, each a block to the module
        int status;
        const char *out;
    } cases[] = {
        {"a module that loops back",
         ModuleAnswer{},
         {"--test", "--count", "3"},
         3,
         0,
         "1: sent 32, received 32, T ms, ok\n"
         "2: sent 32, received 32, T ms, ok\n"
         "3: sent 32, received 32, T ms, ok\n"
         "good 3/3, median T ms, worst T ms\n"},
        {"part of the block",
         partial,
         {"--test", "--count", "2"},
         2,
         1,
         "1: sent 32, received 20, T ms, byte 20 missing (0x44 expected)\n"
         "2: sent 32, received 20, T ms, byte 20 missing (0x44 expected)\n"
         "good 0/2, median T ms, worst T ms\n"},
        {"other bytes",
         otherBytes,
         {"--test"},
         1,
         1,
         "1: sent 32, received 32, T ms, byte 5 is 0x00, 0x35 expected\n"
         "good 0/1, median T ms, worst T ms\n"},
        {"a silent module",
         ModuleAnswer::Silent(),
         {"--test"},
         1,
         1,
         "1: sent 32, received 0, T ms, byte 0 missing (0x30 expected)\n"
         "good 0/1, median T ms, worst T ms\n"},
        {"an echo held against another last byte",
         ModuleAnswer{},
         {"--test", "--expect", "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e50"},
         1,
         1,
         "1: sent 32, received 32, T ms, byte 31 is 0x4f, 0x50 expected\n"
         "good 0/1, median T ms, worst T ms\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        module.SetAnswer(c.answer);
        module.ClearReceived();
        const Finished run = RunProgram(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(WithoutTimes(run.out), c.out);
        // Only the driver line: an answer that differs is no driver failure.
        EXPECT_TRUE(StartsWith(run.err, DriverLine)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Each exchange's block reached the module; the last bytes may still
        // be on the chip's line when the program has ended.
        const std::size_t expected = 32 * c.blocks;
        EXPECT_TRUE(Testbed::Eventually([&] { return module.Received().size() >= expected; }))
            << module.Received().size() << " of " << expected << " bytes reached the module";
        const std::vector<std::uint8_t> block = TestBlock();
        std::vector<std::uint8_t> blocks;
        for (std::size_t i = 0; i < c.blocks; ++i)
            blocks.insert(blocks.end(), block.begin(), block.end());
        EXPECT_EQ(module.Received(), blocks);
    }
}

TEST_F(CommandLineOnSerialPorts, TestSetsTheLinkUpAsOpenDoes)
{
    module.ClearRequests();
    ASSERT_EQ(RunProgram({"--test"}).status, 0);
    // Close gives the port its old settings back, so the log, not the
    // chip's last settings, shows what the test ran at.
    bool divisor12 = false;
    bool lowLatency = false;
    for (const Testbed::ChipRequest &request : module.Requests()) {
        using namespace Testbed::ChipRequestCode;
        divisor12 |= request.request == SetBaud && request.value == 0x000C && request.index == 0;
        lowLatency |= request.request == SetLatency && request.value == 1;
    }
    EXPECT_TRUE(divisor12) << "250,000 baud never set";
    EXPECT_TRUE(lowLatency) << "the latency timer never set to 1 ms";
}

// The USB port a tty's chip sits in, as the guest's sysfs names its device.
std::string LocationOf(const std::string &port)
{
    return std::filesystem::canonical("/sys/class/tty/" +
                                      std::filesystem::path(port).filename().string() + "/device")
        .parent_path()
        .parent_path()
        .filename()
        .string();
}

TEST_F(CommandLineOnSerialPorts, ListNamesTheModulesPort)
{
    const Finished run = RunProgram({"--list"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "0  uniwersalny modul usb  UMU00001  " + LocationOf(modulePort) + "  " +
                           modulePort + "\n");
    EXPECT_TRUE(StartsWith(run.err, DriverLine)) << run.err;
}

TEST_F(CommandLineOnSerialPorts, JsonParsesWithTheListAndTheVerdict)
{
    const Finished list = RunProgram({"--list", "--json"});
    EXPECT_EQ(list.status, 0);
    const QJsonArray modules = Json(list).value(QStringLiteral("modules")).toArray();
    ASSERT_EQ(modules.size(), 1);
    const QJsonObject listed = modules.at(0).toObject();
    EXPECT_EQ(listed.value(QStringLiteral("description")).toString(),
              QStringLiteral("uniwersalny modul usb"));
    EXPECT_EQ(listed.value(QStringLiteral("serial_number")).toString(), QStringLiteral("UMU00001"));
    EXPECT_EQ(listed.value(QStringLiteral("port")).toString().toStdString(), modulePort);

    ModuleAnswer partial;
    partial.echoAtMost = 20;
    module.SetAnswer(partial);
    const Finished test = RunProgram({"--test", "--count", "2", "--json"});
    EXPECT_EQ(test.status, 1);
    const QJsonObject verdict = Json(test);
    EXPECT_EQ(verdict.value(QStringLiteral("exit_status")).toInt(), 1);
    const QJsonArray exchanges = verdict.value(QStringLiteral("exchanges")).toArray();
    ASSERT_EQ(exchanges.size(), 2);
    for (const auto &value : exchanges) {
        const QJsonObject exchange = value.toObject();
        EXPECT_EQ(exchange.value(QStringLiteral("sent")).toInt(), 32);
        EXPECT_EQ(exchange.value(QStringLiteral("received")).toInt(), 20);
        EXPECT_FALSE(exchange.value(QStringLiteral("ok")).toBool());
        const QJsonObject difference =
            exchange.value(QStringLiteral("first_difference")).toObject();
        EXPECT_EQ(difference.value(QStringLiteral("offset")).toInt(), 20);
        EXPECT_EQ(difference.value(QStringLiteral("expected")).toInt(), 0x44);
        EXPECT_TRUE(difference.value(QStringLiteral("received")).isNull());
    }
    const QJsonObject summary = verdict.value(QStringLiteral("summary")).toObject();
    EXPECT_EQ(summary.value(QStringLiteral("good")).toInt(), 0);
    EXPECT_EQ(summary.value(QStringLiteral("all")).toInt(), 2);
    EXPECT_TRUE(verdict.value(QStringLiteral("errors")).toArray().isEmpty());
}

// A module whose names attack the terminal: --list shows them on their one
// line with what acts escaped, the JSON holds them exactly as the kernel
// gives them, --test opens the module by its description as given, and its
// record keeps that.
TEST(CommandLineWithAHostileModule, ShowsItsNamesSafelyAndStillTestsIt)
{
    EmulatedChip hostile(Module(HostileNames::SerialNumber, HostileNames::Product));
    std::string port;
    ASSERT_NO_THROW(port = hostile.PlugIn());

    const Finished list = RunProgram({"--list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "0  " + HostileNames::ProductShown + "  " +
                            HostileNames::SerialNumberShown + "  " + LocationOf(port) + "  " +
                            port + "\n");

    const Finished json = RunProgram({"--list", "--json"});
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << "a raw ESC in the JSON";
    const QJsonObject listed = Json(json).value(QStringLiteral("modules")).toArray()[0].toObject();
    EXPECT_EQ(listed.value(QStringLiteral("description")).toString().toStdString(),
              HostileNames::ProductInSysfs);
    EXPECT_EQ(listed.value(QStringLiteral("serial_number")).toString().toStdString(),
              HostileNames::SerialNumberInSysfs);

    const QString description = QString::fromStdString(HostileNames::ProductInSysfs);
    const Finished test = RunProgram({"--test", "--description", description});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_EQ(WithoutTimes(test.out),
              "1: sent 32, received 32, T ms, ok\ngood 1/1, median T ms, worst T ms\n");
    const Finished testJson = RunProgram({"--test", "--json", "--description", description});
    EXPECT_EQ(testJson.status, 0) << testJson.err;
    EXPECT_EQ(testJson.out.find('\x1b'), std::string::npos) << "a raw ESC in the JSON";
    EXPECT_EQ(Json(testJson).value(QStringLiteral("description")).toString(), description);

    // The record keeps the description exactly, as text and as bytes.
    const QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("results.sqlite"));
    const Finished recorded =
        RunProgram({"--test", "--description", description, "--database", file});
    EXPECT_EQ(recorded.status, 0) << recorded.err;
    {
        QSqlDatabase records = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "records");
        records.setDatabaseName(file);
        ASSERT_TRUE(records.open());
        QSqlQuery row(QStringLiteral("SELECT description, description_bytes FROM results"),
                      records);
        ASSERT_TRUE(row.next());
        EXPECT_EQ(row.value(0).toString(), description);
        EXPECT_EQ(row.value(1).toByteArray().toStdString(), HostileNames::ProductInSysfs);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("records"));
}

// Only another maker's adapter with the module's name: not a module.
TEST(CommandLineWithoutTheModule, TestAndListSayNoneWasFound)
{
    EmulatedChip other(OtherVendorsAdapter());
    ASSERT_NO_THROW(other.PlugIn());

    const Finished test = RunProgram({"--test"});
    EXPECT_EQ(test.status, 2);
    EXPECT_EQ(test.out, "");
    EXPECT_TRUE(StartsWith(test.err, DriverLine)) << test.err;
    EXPECT_NE(test.err.find("Open_USB_Device_By_Device_Description - Device Not Found...."),
              std::string::npos)
        << test.err;
    EXPECT_TRUE(other.Received().empty()) << "the other adapter got bytes";

    const Finished list = RunProgram({"--list"});
    EXPECT_EQ(list.status, 2);
    EXPECT_EQ(list.out, "");
    EXPECT_NE(list.err.find("usb-module-tester: no module found\n"), std::string::npos) << list.err;
}

} // namespace
