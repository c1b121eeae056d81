// Long run on a fake USB serial adapter (umockdev) whose module echoes, on the
// serial-port driver (see Soak.h).
//
// The fake module (umockdev's testbed, its ioctl handler and the echo) lives
// in this process; the tool runs in a child of its own, as it would beside a
// real module, so that only the tool's descriptors and memory are counted.
//
//   umockdev-wrapper build/bench/soak_serial [cycles]     (default 1000)

#include "DeviceAccess.h"
#include "MockSerialBus.h"
#include "SerialPortDriver.h"
#include "Soak.h"
#include "u_main.h"

#include <QApplication>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The tool's side: the window on the serial-port driver, in a process that
// holds nothing of the fake module but what the preload gives every program.
int RunTheTool(int argc, char **argv, long cycles)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    DeviceAccess::UseDriver(&SerialPortDriver::Driver());
    TFtdiForm form;
    const int result = Soak::Run(form, cycles, "/dev/ttyUSB0");
    DeviceAccess::ResetState();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string toolSide = "--tool-side";
    if (argc > 2 && argv[1] == toolSide)
        return RunTheTool(argc, argv, std::strtol(argv[2], nullptr, 10));
    const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;

    MockSerial::MockSerialBus bus;
    if (!bus.InMockEnvironment()) {
        std::fprintf(stderr, "not inside the umockdev preload: run under umockdev-wrapper\n");
        return 1;
    }
    bus.AddAdapter().StartEcho();

    // The environment carries the preload and the testbed's directory.
    std::string self = "/proc/self/exe";
    std::string cyclesText = std::to_string(cycles);
    std::string flag = toolSide;
    char *toolArgv[] = {argv[0], flag.data(), cyclesText.data(), nullptr};
    pid_t tool = 0;
    if (posix_spawn(&tool, self.c_str(), nullptr, nullptr, toolArgv, environ) != 0) {
        std::perror("cannot start the tool's side");
        return 1;
    }
    int status = 0;
    ::waitpid(tool, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
