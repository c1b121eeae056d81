#pragma once
// Which other program has a character device open, as far as the system
// shows it: /proc/<pid>/fd of every process this user may look into.

#include <cstdint>
#include <optional>
#include <string>

namespace PortUsers {

struct User {
    int pid;
    std::string program; // the process's name, as /proc/<pid>/comm gives it
};

// The first process other than this one with an open file on the device
// numbered `device` (st_rdev); nothing when none shows.
std::optional<User> OtherUserOf(std::uint64_t device);

} // namespace PortUsers
