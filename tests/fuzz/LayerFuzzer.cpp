// The device access layer, and --list and --test on it, over a driver that
// answers anything (FuzzDriver.h). The layer keeps its promises whatever
// the driver says: names of at most 49 bytes, counts no larger than asked
// for; the command line ends, prints lines that show nothing that acts on
// a terminal, and JSON that parses, with the exit status it returns.

#include "ConsoleRun.h"
#include "DeviceAccess.h"
#include "FuzzCheck.h"
#include "FuzzDriver.h"
#include "FuzzInput.h"
#include "TextChecks.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr const char *Program = "usb-module-tester";

void CheckTerminal(const std::string &text, const char *stream)
{
    Require(TextChecks::ShowsNothingThatActs(text, U"\n"), stream, text);
}

void Run(FuzzInput &input, bool list)
{
    CommandLine::Options options;
    options.action = list ? CommandLine::Action::List : CommandLine::Action::Test;
    options.description = "uniwersalny modul usb";
    options.json = (input.Byte() & 1) != 0;
    options.count = 1 + input.Byte() % 4;
    if ((input.Byte() & 1) != 0) {
        const std::string expect = input.Text(64);
        options.expect.assign(expect.begin(), expect.end());
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = list ? ConsoleRun::List(Program, options, out, err)
                            : ConsoleRun::Test(Program, options, out, err);
    CheckTerminal(err.str(), "standard error shows nothing that acts");
    if (!options.json) {
        CheckTerminal(out.str(), "standard output shows nothing that acts");
        return;
    }
    Require(TextChecks::ShowsNothingThatActs(out.str(), U"\n"), "the JSON shows nothing that acts",
            out.str());
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(out.str()), &error);
    Require(error.error == QJsonParseError::NoError, "the JSON parses", out.str());
    Require(document.object().value(QStringLiteral("exit_status")).toInt() == status,
            "the JSON's exit status is the run's", out.str());
}

void CallTheLayer(FuzzInput &input)
{
    using namespace DeviceAccess;
    switch (input.Byte() % 5) {
    case 0:
        GetFTDeviceCount();
        break;
    case 1:
        GetFTDeviceDescription(input.Word());
        GetFTDeviceSerialNo(input.Word());
        Require(DeviceString.size() <= MaxNameLength, "a listed name keeps 49 bytes at most");
        break;
    case 2: {
        const std::string port = DevicePortName(input.Word());
        Require(port.size() < NameAreaSize, "a port's name stays inside its area");
        break;
    }
    case 3:
        Open_USB_Device_By_Device_Description(input.Text(80));
        Require(::strnlen(NameBuffer, NameAreaSize) <= MaxNameLength,
                "the description handed over keeps 49 bytes at most");
        break;
    default: {
        const std::uint32_t asked = input.Word() % (BufferSize + 2);
        const std::uint32_t moved =
            (input.Byte() & 1) != 0 ? WriteFTDeviceBuffer(asked) : ReadFTDeviceBuffer(asked);
        Require(moved <= asked && moved <= BufferSize, "no more moved than asked for");
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const NameEncoding code =
        (input.Byte() & 1) != 0 ? NameEncoding::Windows1250 : NameEncoding::Utf8;
    FuzzDriver::Use(input, code);
    DeviceAccess::UseDriver(&FuzzDriver::Table());
    // Failures outside a command-line run go nowhere, as they would to a
    // window's boxes.
    DeviceAccess::SetErrorReporter([](const DeviceAccess::ErrorReport &) {});
    for (int step = 0; step < 16 && !input.Empty(); ++step) {
        switch (input.Byte() % 4) {
        case 0:
            Run(input, true);
            break;
        case 1:
            Run(input, false);
            break;
        default:
            CallTheLayer(input);
            break;
        }
    }
    DeviceAccess::SetErrorReporter({});
    DeviceAccess::ResetState();
    return 0;
}
