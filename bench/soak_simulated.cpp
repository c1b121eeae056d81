// Long run on the simulated module: Open, Send, Close over and over through
// the real window's handlers, clearing the two text fields as a user would.
// Open file descriptors and resident memory after the last cycle must equal
// those after the first hundred; anything else is a leak.
//
//   build/bench/soak_simulated [cycles]     (default 10000)

#include "DeviceAccess.h"
#include "drivers/SimulatedDriver.h"
#include "u_main.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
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
    // statm: total pages, then resident pages.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident))
        resident = 0;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;

    SimulatedDriver::Reset();
    DeviceAccess::UseDriver(&SimulatedDriver::Driver());
    int failures = 0;
    DeviceAccess::SetErrorReporter([&](const DeviceAccess::ErrorReport &) { ++failures; });

    TFtdiForm form;
    // The measuring itself allocates (directory stream, stdio buffers); do it
    // once before the run so that it does not count as growth.
    std::printf("soak: %ld cycles of Open, Send, Close (start: %d fds, %ld KiB)\n", cycles,
                OpenDescriptors(), ResidentKiB());
    std::fflush(stdout);
    int fdsAt100 = 0;
    long rssAt100 = 0;
    for (long i = 1; i <= cycles; ++i) {
        form.BT_openClick();
        form.BT_SendClick();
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

    std::printf("cycles %ld, error boxes %d, still open %zu\n", cycles, failures,
                SimulatedDriver::OpenHandles());
    std::printf("open fds: %d after 100 cycles, %d at the end\n", fdsAt100, fdsAtEnd);
    std::printf("resident KiB: %ld after 100 cycles, %ld at the end\n", rssAt100, rssAtEnd);
    const bool steady = failures == 0 && SimulatedDriver::OpenHandles() == 0 &&
                        fdsAtEnd == fdsAt100 && rssAtEnd == rssAt100;
    std::printf("%s\n", steady ? "steady" : "NOT steady");
    return steady ? 0 : 1;
}
