/*
 * Repeats open, send and close on the form and compares descriptor and memory figures read from
 * /proc after cycle 100 with those after the last cycle. A temporary error reporter counts
 * failures during the loop. The QApplication and the layer's driver have to be in place before Run
 * is called.
 */
#include "Soak.h"

#include "DeviceAccess.h"
#include "u_main.h"

#include <QApplication>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace Soak {

int OpenDescriptors()
{
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
        // With descriptors 0, 1 and 2 open, the stream adds a fourth entry, and the result is 3.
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
    // With 4096-byte pages the factor is 4, so 500 pages give 2000 KiB; a failed read gives 0.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int Run(TFtdiForm &form, long cycles, const char *where)
{
    int failures = 0;
    const DeviceAccess::ErrorReporter previous =
        DeviceAccess::SetErrorReporter([&](const DeviceAccess::ErrorReport &report) {
            if (failures++ == 0)
                std::fprintf(stderr, "first error box: %s (%s)\n", report.text.c_str(),
                             report.reason.c_str());
        });

    // The measuring itself allocates (directory stream, stdio buffers); do it
    // once before the run so that it does not count as growth.
    std::printf("soak: %ld cycles of Open, Send, Close on %s (start: %d fds, %ld KiB)\n", cycles,
                where, OpenDescriptors(), ResidentKiB());
    std::fflush(stdout);
    int fdsAt100 = 0;
    long rssAt100 = 0;
    long echoed = 0;
    for (long i = 1; i <= cycles; ++i) {
        form.BT_openClick();
        form.BT_SendClick();
        // The block ends in 'O'; clear it so that the next cycle proves its own.
        if (DeviceAccess::LastIOStatus == Status::Ok && DeviceAccess::ReceiveBuffer[31] == 0x4f)
            ++echoed;
        DeviceAccess::ReceiveBuffer[31] = 0;
        form.BT_closeClick();
        form.DevMemoDblClick();
        form.RcvMemoDblClick();
        QApplication::processEvents();
        // A run of fewer than 100 cycles never gets here, so both figures stay 0 and it ends as
        // not steady.
        if (i == 100) {
            fdsAt100 = OpenDescriptors();
            rssAt100 = ResidentKiB();
        }
    }
    const int fdsAtEnd = OpenDescriptors();
    const long rssAtEnd = ResidentKiB();
    // The temporary reporter refers to the local failures, so it must be replaced before Run
    // returns.
    DeviceAccess::SetErrorReporter(previous);

    std::printf("cycles %ld, full echoes %ld, error boxes %d, module open at the end: %s\n", cycles,
                echoed, failures, ModuleOpen ? "yes" : "no");
    std::printf("open fds: %d after 100 cycles, %d at the end\n", fdsAt100, fdsAtEnd);
    std::printf("resident KiB: %ld after 100 cycles, %ld at the end\n", rssAt100, rssAtEnd);
    // The figures must be equal, so a fall since cycle 100 also counts as not steady.
    const bool steady = failures == 0 && echoed == cycles && !ModuleOpen && fdsAtEnd == fdsAt100 &&
                        rssAtEnd == rssAt100;
    std::printf("%s\n", steady ? "steady" : "NOT steady");
    std::fflush(stdout);
    return steady ? 0 : 1;
}

} // namespace Soak
