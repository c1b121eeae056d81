/*
 * Opens directories as owning handles and reads whole files through a bare descriptor, handing
 * failures back as empty results.
 */
#include "PseudoFiles.h"

#include <fcntl.h>
#include <unistd.h>

namespace PseudoFiles {

Directory OpenDirectory(const std::string &path) { return Directory(::opendir(path.c_str())); }

std::optional<std::string> ReadLine(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char chunk[256];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    // A read that fails midway discards what was gathered, so callers never take partial text for
    // whole.
    if (n < 0)
        return std::nullopt;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace PseudoFiles
