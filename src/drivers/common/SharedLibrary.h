#pragma once
// Libraries opened at run time: the chip maker's, by its driver, and the
// stand-ins for it, by the tests. The one place that meets dlopen or
// LoadLibrary; the build picks this system's file (SharedLibraryPosix.cpp on
// Linux, SharedLibraryWindows.cpp on Windows).

#include <filesystem>
#include <string>

namespace SharedLibrary {

using Handle = void *;

// Why a library did not open.
struct Failure {
    // The system's words: dlerror()'s text, or Windows' message with its
    // number ("The specified module could not be found (error 126)").
    std::string words;
    // Windows tells these two apart by a look in the folder: the file is not
    // there at all, or it is but a library it needs is not.
    bool fileMissing = false;
    bool needsMissingLibrary = false;
};

// The library at `path`, given in full (UTF-8). Its own dependencies are
// resolved at once, so one that lacks any fails here, not at its first call.
// Null, and `failure` filled in, when it does not open.
Handle Open(const std::string &path, Failure &failure);

// The library `fileName` from the system's own place only, never from the
// current or the program's folder: on Windows the system directory, on Linux
// the system's normal library search (the bare name, which never looks in
// the current folder).
Handle OpenFromSystem(const char *fileName, Failure &failure);

// Where OpenFromSystem looks, in words for people: "in the system directory
// (C:\Windows\system32)" or "in the system's library path", in the system's
// 8-bit code page.
std::string SystemPlace();

// That place as a folder when it is one (Windows' system directory); empty
// where it is a search.
std::filesystem::path SystemFolder();

// An exported function of `library`, or null.
using Symbol = void (*)();
Symbol FindSymbol(Handle library, const char *name);

template <typename Call>
Call Find(Handle library, const char *name)
{
    return reinterpret_cast<Call>(FindSymbol(library, name));
}

void Close(Handle library);

// Whether the library at `path` is loaded in this process right now (asking
// does not load it).
bool IsLoaded(const std::filesystem::path &path);

} // namespace SharedLibrary
