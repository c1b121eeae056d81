#pragma once
// Another program that has a port open, as a terminal or a modem manager has
// it: a process of its own (hold_port), started without the umockdev preload
// as any program beside the tool is, that calls itself `name`, opens the
// port, holds it as told and keeps it until it is stopped. It reports the
// port's settings as it sees them whenever asked.

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>

class OtherProgram {
public:
    enum class Hold {
        Open,         // just open, as `sleep 60 <port` has it
        Flock,        // open with an exclusive lock, as `flock port ...`
        ExclusiveTty, // open and the tty made exclusive (TIOCEXCL)
    };

    // Returns once the program holds the port or has failed to.
    OtherProgram(const std::string &port, const std::string &name, Hold hold = Hold::Open);
    ~OtherProgram();
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    // Whether it holds the port (false when it could not open or lock it).
    bool Holding() const { return holding_; }
    pid_t Pid() const { return pid_; }
    // The port's settings as the program sees them now; nothing when it does
    // not answer.
    std::optional<termios> Settings();
    // Ends the program, and with it its hold on the port.
    void Stop();

private:
    pid_t pid_ = -1;
    int command_ = -1;
    int reply_ = -1;
    bool holding_ = false;
};
