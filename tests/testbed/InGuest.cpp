#include "InGuest.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

bool RootIsTheSharedHostRoot()
{
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line))
        if (line.rfind("hostroot / 9p ", 0) == 0)
            return true;
    return false;
}

} // namespace

bool InGuest::Running()
{
    // The guest's init runs its job with this set, and mounts the host's root
    // as "/" over 9p under the tag "hostroot"; no ordinary machine has both.
    const char *mark = std::getenv("UMT_TESTBED_GUEST");
    return mark != nullptr && std::strcmp(mark, "1") == 0 && RootIsTheSharedHostRoot();
}
