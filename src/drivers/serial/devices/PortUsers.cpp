#include "PortUsers.h"

#include "PseudoFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace PortUsers {

namespace {

bool IsNumber(const char *text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

bool HasOpen(const std::string &process, std::uint64_t device)
{
    const std::string fds = process + "/fd";
    const PseudoFiles::Directory directory = PseudoFiles::OpenDirectory(fds);
    if (!directory)
        return false; // gone, or another user's: the system does not show it
    while (const dirent *entry = ::readdir(directory.get())) {
        if (!IsNumber(entry->d_name))
            continue;
        // stat follows the descriptor to what it has open, without opening it.
        struct stat target {};
        if (::stat((fds + "/" + entry->d_name).c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
            target.st_rdev == device)
            return true;
    }
    return false;
}

// The name the process gives itself, as ps shows it; empty when the process
// is gone by now.
std::string ProgramName(const std::string &process)
{
    return PseudoFiles::ReadLine(process + "/comm").value_or("");
}

} // namespace

std::optional<User> OtherUserOf(std::uint64_t device)
{
    if (device == 0)
        return std::nullopt;
    const PseudoFiles::Directory processes = PseudoFiles::OpenDirectory("/proc");
    if (!processes)
        return std::nullopt;
    const int self = static_cast<int>(::getpid());
    while (const dirent *entry = ::readdir(processes.get())) {
        if (!IsNumber(entry->d_name))
            continue;
        const auto pid = static_cast<int>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == self)
            continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        if (HasOpen(process, device))
            return User{pid, ProgramName(process)};
    }
    return std::nullopt;
}

} // namespace PortUsers
