#pragma once
// Reading the kernel's pseudo-files (sysfs attributes, /proc entries) with
// plain system calls: what they describe may go away while it is read (a
// device unplugged, a process ending), and a stream would throw then.

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>

namespace PseudoFiles {

struct DirectoryCloser {
    void operator()(DIR *directory) const { ::closedir(directory); }
};
// Null when the directory cannot be opened; errno says why.
using Directory = std::unique_ptr<DIR, DirectoryCloser>;
Directory OpenDirectory(const std::string &path);

// A small file's text without the one line end the kernel puts after it;
// nothing when the file is not there or cannot be read.
std::optional<std::string> ReadLine(const std::string &path);

} // namespace PseudoFiles
