#include "OtherProgram.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern char **environ; // NOLINT(readability-redundant-declaration): for posix_spawn

namespace {

const char *HoldName(OtherProgram::Hold hold)
{
    switch (hold) {
    case OtherProgram::Hold::Flock:
        return "flock";
    case OtherProgram::Hold::ExclusiveTty:
        return "exclusive";
    case OtherProgram::Hold::Open:
        break;
    }
    return "open";
}

// Everything but the preload: the other program sees the real machine.
std::vector<std::string> EnvironmentWithoutPreload()
{
    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0)
            environment.emplace_back(*variable);
    return environment;
}

std::vector<char *> Pointers(std::vector<std::string> &texts)
{
    std::vector<char *> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// One report of the program's settings, or false when none came in time
// (it has ended, or hangs).
bool ReadReport(int fd, termios &settings)
{
    // Generous: a guest under software emulation on a busy host is slow to
    // start a program.
    constexpr int WithinMs = 10000;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, WithinMs) <= 0)
        return false;
    return ::read(fd, &settings, sizeof settings) == sizeof settings;
}

} // namespace

OtherProgram::OtherProgram(const std::string &port, const std::string &name, Hold hold)
{
    int command[2];
    int reply[2];
    if (::pipe2(command, O_CLOEXEC) != 0)
        return;
    if (::pipe2(reply, O_CLOEXEC) != 0) {
        ::close(command[0]);
        ::close(command[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, command[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, reply[1], STDOUT_FILENO);
    std::vector<std::string> arguments{UMT_HOLD_PORT_PROGRAM, name, HoldName(hold), port};
    std::vector<std::string> environment = EnvironmentWithoutPreload();
    const std::vector<char *> argv = Pointers(arguments);
    const std::vector<char *> envp = Pointers(environment);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(command[0]);
    ::close(reply[1]);
    command_ = command[1];
    reply_ = reply[0];
    // Its first report says it holds the port.
    termios first{};
    holding_ = pid_ > 0 && ReadReport(reply_, first);
}

OtherProgram::~OtherProgram()
{
    Stop();
    ::close(command_);
    ::close(reply_);
}

std::optional<termios> OtherProgram::Settings()
{
    termios settings{};
    const char request = 's';
    if (::write(command_, &request, 1) != 1 || !ReadReport(reply_, settings))
        return std::nullopt;
    return settings;
}

void OtherProgram::Stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    holding_ = false;
}
