#include "SharedLibrary.h"

#include <dlfcn.h>

namespace SharedLibrary {

namespace {

Handle OpenFile(const char *file, Failure &failure)
{
    // RTLD_NOW: a library with unresolved dependencies fails here, not in the
    // middle of a button press.
    void *library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *reason = ::dlerror();
        failure.words = reason != nullptr ? reason : "no reason given";
    }
    return library;
}

} // namespace

Handle Open(const std::string &path, Failure &failure) { return OpenFile(path.c_str(), failure); }

Handle OpenFromSystem(const char *fileName, Failure &failure)
{
    // A name without a slash is looked for on the system's library path
    // only, never in the current folder.
    return OpenFile(fileName, failure);
}

std::string SystemPlace() { return "in the system's library path"; }

std::filesystem::path SystemFolder() { return {}; }

Symbol FindSymbol(Handle library, const char *name)
{
    // Through the generic function pointer type, which the compilers accept
    // as a cast to any other function pointer type.
    return reinterpret_cast<Symbol>(::dlsym(library, name));
}

void Close(Handle library) { ::dlclose(library); }

bool IsLoaded(const std::filesystem::path &path)
{
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr)
        ::dlclose(library);
    return library != nullptr;
}

} // namespace SharedLibrary
