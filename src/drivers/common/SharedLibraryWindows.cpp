#include "SharedLibrary.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace SharedLibrary {

namespace {

std::wstring Widen(const char *text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// In the system's 8-bit code page, as the error box reads its texts.
std::string SystemDirectory()
{
    char folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    return length > 0 && length < sizeof folder ? std::string(folder, length) : std::string();
}

// The system's words for an error code, e.g. "The specified module could
// not be found (error 126)".
std::string ErrorWords(DWORD error)
{
    char *words = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char *>(&words), 0, nullptr);
    std::string text = length > 0 && words != nullptr ? std::string(words, length) : "";
    LocalFree(words);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return (text.empty() ? std::string("Windows error") : text) + " (error " +
           std::to_string(error) + ")";
}

} // namespace

Handle Open(const std::string &path, Failure &failure)
{
    HMODULE library =
        LoadLibraryExW(Widen(path.c_str()).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr)
        failure.words = ErrorWords(GetLastError());
    return static_cast<Handle>(library);
}

Handle OpenFromSystem(const char *fileName, Failure &failure)
{
    // Only the system directory: a DLL of the same name planted in the
    // current or the program's folder must never be picked up.
    HMODULE library = LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        const DWORD error = GetLastError();
        failure.words = ErrorWords(error);
        // Error 126 also means that the file is there but a DLL it needs is
        // not.
        const std::string folder = SystemDirectory();
        const bool present =
            !folder.empty() &&
            GetFileAttributesA((folder + '\\' + fileName).c_str()) != INVALID_FILE_ATTRIBUTES;
        failure.fileMissing = error == ERROR_MOD_NOT_FOUND && !present;
        failure.needsMissingLibrary = error == ERROR_MOD_NOT_FOUND && present;
    }
    return static_cast<Handle>(library);
}

std::string SystemPlace()
{
    const std::string folder = SystemDirectory();
    return folder.empty() ? "in the system directory" : "in the system directory (" + folder + ")";
}

std::filesystem::path SystemFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::filesystem::path(folder)
                                           : std::filesystem::path();
}

Symbol FindSymbol(Handle library, const char *name)
{
    // Through the generic function pointer type, which the compilers accept
    // as a cast to any other function pointer type.
    return reinterpret_cast<Symbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Close(Handle library) { FreeLibrary(static_cast<HMODULE>(library)); }

bool IsLoaded(const std::filesystem::path &path)
{
    return GetModuleHandleW(path.c_str()) != nullptr;
}

} // namespace SharedLibrary
