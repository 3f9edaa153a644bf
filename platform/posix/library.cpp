// Loading inpout32.dll with the dynamic linker's own search: LD_LIBRARY_PATH, RUNPATH, system.
// The dynamic linker reports through dlerror(), not errno; the start-up message shows errno's
// text, so a failure leaves there the error that best names it.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>

#include "platform/library.h"

void* loadlibrary(const char* filename)
{
    void* library = dlopen(filename, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        errno = reason && std::strstr(reason, "No such file") ? ENOENT : ENOEXEC;
    }
    return library;
}

void* findsymbol(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (!symbol)
        errno = ENOSYS; // the library lacks the function
    return symbol;
}
