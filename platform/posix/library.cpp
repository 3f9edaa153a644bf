// Loading inpout32.dll with the dynamic linker's own search (LD_LIBRARY_PATH, RUNPATH, system),
// then from the install's library directory by its full name: the RUNPATH's $ORIGIN is found
// through /proc, which a minimal root or a service's sandbox may lack.
// The dynamic linker reports through dlerror(), not errno; a failure leaves in errno the error
// that best names it and keeps the linker's text for the start-up message.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "platform/library.h"

namespace {

char failure[512];

void keepfailure(int error)
{
    const char* reason = dlerror();
    std::snprintf(failure, sizeof failure, "%s", reason ? reason : "unknown failure");
    errno = error;
}

bool notfound(const char* reason) { return std::strstr(reason, "No such file") != nullptr; }

} // namespace

void* loadlibrary(const char* filename)
{
    void* library = dlopen(filename, RTLD_NOW | RTLD_LOCAL);
    if (library)
        return library;
    const char* reason = dlerror();
    if (reason && notfound(reason) && !std::strchr(filename, '/')) {
        char installed[512];
        std::snprintf(installed, sizeof installed, "%s/%s", FENNELD_PORTLIBDIR, filename);
        library = dlopen(installed, RTLD_NOW | RTLD_LOCAL);
        if (library)
            return library;
        reason = dlerror();
    }
    std::snprintf(failure, sizeof failure, "%s", reason ? reason : "unknown failure");
    errno = reason && notfound(reason) ? ENOENT : ENOEXEC;
    return nullptr;
}

void* findsymbol(void* library, const char* name)
{
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol)
        keepfailure(ENOSYS); // the library lacks the function
    return symbol;
}

const char* libraryfailure() { return failure[0] ? failure : nullptr; }
