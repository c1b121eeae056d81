// Long run on a fake USB serial adapter (umockdev): Open, Send, Close over
// and over through the real window's handlers on the serial-port driver,
// clearing the two text fields as a user would. The module echoes. Open file
// descriptors and resident memory after the last cycle must equal those after
// the first hundred; anything else is a leak.
//
// The fake module (umockdev's testbed, its ioctl handler and the echo) lives
// in this process; the tool runs in a child of its own, as it would beside a
// real module, so that only the tool's descriptors and memory are counted.
//
//   umockdev-wrapper build/bench/soak_serial [cycles]     (default 1000)

#include "DeviceAccess.h"
#include "drivers/SerialPortDriver.h"
#include "support/MockSerialBus.h"
#include "u_main.h"

#include <QApplication>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

int OpenDescriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
        --count; // the directory stream itself
    }
    return count;
}

long ResidentKiB()
{
    // The second field of statm: resident pages.
    char line[128] = {};
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fgets(line, sizeof(line), statm) == nullptr)
            line[0] = '\0';
        std::fclose(statm);
    }
    char *end = line;
    std::strtol(line, &end, 10);
    const long resident = std::strtol(end, nullptr, 10);
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The tool's side: the window on the serial-port driver, in a process that
// holds nothing of the fake module but what the preload gives every program.
int RunTheTool(int argc, char **argv, long cycles)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    DeviceAccess::UseDriver(&SerialPortDriver::Driver());
    int failures = 0;
    DeviceAccess::SetErrorReporter([&](const DeviceAccess::ErrorReport &report) {
        if (failures++ == 0)
            std::fprintf(stderr, "first error box: %s (%s)\n", report.text.c_str(),
                         report.reason.c_str());
    });

    TFtdiForm form;
    // The measuring itself allocates (directory stream, stdio buffers); do it
    // once before the run so that it does not count as growth.
    std::printf("soak: %ld cycles of Open, Send, Close on %s (start: %d fds, %ld KiB)\n", cycles,
                "/dev/ttyUSB0", OpenDescriptors(), ResidentKiB());
    std::fflush(stdout);
    int fdsAt100 = 0;
    long rssAt100 = 0;
    long echoed = 0;
    for (long i = 1; i <= cycles; ++i) {
        form.BT_openClick();
        form.BT_SendClick();
        if (DeviceAccess::LastIOStatus == Status::Ok && DeviceAccess::ReceiveBuffer[31] == 0x4f)
            ++echoed;
        DeviceAccess::ReceiveBuffer[31] = 0;
        form.BT_closeClick();
        form.DevMemoDblClick();
        form.RcvMemoDblClick();
        QApplication::processEvents();
        if (i == 100) {
            fdsAt100 = OpenDescriptors();
            rssAt100 = ResidentKiB();
        }
    }
    const int fdsAtEnd = OpenDescriptors();
    const long rssAtEnd = ResidentKiB();

    std::printf("cycles %ld, full echoes %ld, error boxes %d, module open at the end: %s\n", cycles,
                echoed, failures, ModuleOpen ? "yes" : "no");
    std::printf("open fds: %d after 100 cycles, %d at the end\n", fdsAt100, fdsAtEnd);
    std::printf("resident KiB: %ld after 100 cycles, %ld at the end\n", rssAt100, rssAtEnd);
    const bool steady = failures == 0 && echoed == cycles && !ModuleOpen && fdsAtEnd == fdsAt100 &&
                        rssAtEnd == rssAt100;
    std::printf("%s\n", steady ? "steady" : "NOT steady");
    std::fflush(stdout);
    DeviceAccess::ResetState();
    return steady ? 0 : 1;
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
