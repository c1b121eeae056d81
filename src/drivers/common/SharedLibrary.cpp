/*
 * Opens libraries at run time, finds their functions and names the folders and process tag around
 * them, in one half for Windows and one for other systems. Open yields the pointer that Find and
 * Close take; on failure it is null and the failure text is set, while success leaves that text
 * untouched.
 */
#include "SharedLibrary.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace SharedLibrary {

#if defined(_WIN32)

void *Open(const std::string &path, std::string &failure)
{
    // The altered search looks for the library's own dependencies in its folder first instead of
    // the program's, which needs a full path.
    HMODULE library =
        LoadLibraryExW(std::filesystem::path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        failure = path + " not loaded (error " + std::to_string(GetLastError()) + ")";
    }
    return static_cast<void *>(library);
}

void *Find(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Close(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }

bool IsLoaded(const std::filesystem::path &path)
{
    // This takes no reference on the library, so there is nothing to free.
    return GetModuleHandleW(path.c_str()) != nullptr;
}

std::filesystem::path ProgramFolder()
{
    wchar_t file[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, file, MAX_PATH);
    return std::filesystem::path(file).parent_path();
}

std::filesystem::path SystemLibraryFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // A length beyond the buffer is the size needed, not a success, so it too gives an empty path.
    return length > 0 && length < MAX_PATH ? std::filesystem::path(folder)
                                           : std::filesystem::path();
}

std::string ProcessTag() { return std::to_string(GetCurrentProcessId()); }

#else

void *Open(const std::string &path, std::string &failure)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror() clears its message when read, so it is called once and kept.
        const char *reason = dlerror();
        failure = reason ? reason : path + " not loaded";
    }
    return library;
}

void *Find(void *library, const char *name) { return dlsym(library, name); }

void Close(void *library) { dlclose(library); }

bool IsLoaded(const std::filesystem::path &path)
{
    // RTLD_NOLOAD loads nothing, but a hit still adds a reference, which the dlclose below gives
    // back.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) {
        dlclose(library);
    }
    return library != nullptr;
}

std::filesystem::path ProgramFolder()
{
#if defined(__APPLE__)
    std::uint32_t size = 0;
    // With no buffer this call only stores the size needed, which the second call then uses.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> file(size + 1, '\0');
    _NSGetExecutablePath(file.data(), &size);
    return std::filesystem::weakly_canonical(file.data()).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::filesystem::path SystemLibraryFolder() { return {}; }

std::string ProcessTag() { return std::to_string(getpid()); }

#endif

} // namespace SharedLibrary
