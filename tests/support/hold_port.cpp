// hold_port <name> <open|flock|exclusive> <port>: the other program of
// OtherProgram.h. Calls itself <name>, opens <port> and holds it as told,
// then writes the port's termios to standard output once at the start and
// again for every byte read from standard input, until that ends.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 64;
    ::prctl(PR_SET_NAME, argv[1], 0, 0, 0);
    const int fd = ::open(argv[3], O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 2;
    if (std::strcmp(argv[2], "flock") == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 3;
    if (std::strcmp(argv[2], "exclusive") == 0 && ::ioctl(fd, TIOCEXCL) != 0)
        return 4;
    char request = 0;
    do {
        termios settings{};
        ::tcgetattr(fd, &settings);
        if (::write(STDOUT_FILENO, &settings, sizeof settings) != sizeof settings)
            return 5;
    } while (::read(STDIN_FILENO, &request, 1) == 1);
    return 0;
}
