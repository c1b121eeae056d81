/*
 * Finds which standard streams lack a usable handle, attaches to the parent's console and reopens
 * just those streams on it.
 */
#include "ParentConsole.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

namespace ParentConsole {

#ifdef _WIN32

namespace {

bool LeadsNowhere(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
           ::GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

} // namespace

void Use()
{
    // Both are checked before AttachConsole, which can change the standard handles and so hide
    // that a stream needs reopening.
    const bool output = LeadsNowhere(STD_OUTPUT_HANDLE);
    const bool errors = LeadsNowhere(STD_ERROR_HANDLE);
    if (!output && !errors)
        return;
    if (::AttachConsole(ATTACH_PARENT_PROCESS) == 0)
        return; // started from the desktop: there is nobody to tell
    if (output)
        static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    if (errors)
        static_cast<void>(std::freopen("CONOUT$", "w", stderr));
}

#else

void Use() {}

#endif

} // namespace ParentConsole
