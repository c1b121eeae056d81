#include "ThisProcess.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ThisProcess {

#if defined(_WIN32)

std::filesystem::path ProgramFolder()
{
    wchar_t file[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, file, MAX_PATH);
    return std::filesystem::path(file).parent_path();
}

std::string Tag() { return std::to_string(GetCurrentProcessId()); }

#else

std::filesystem::path ProgramFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::string Tag() { return std::to_string(::getpid()); }

#endif

} // namespace ThisProcess
