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

// The linker's text, kept for the message, and the errno that best names it.
void keep(const char* reason, int error)
{
    std::snprintf(failure, sizeof failure, "%s", reason ? reason : "unknown failure");
    errno = error;
}

bool notfound(const char* reason) { return reason && std::strstr(reason, "No such file"); }

} // namespace

void* loadlibrary(const char* filename)
{
    void* library = dlopen(filename, RTLD_NOW | RTLD_LOCAL);
    if (library)
        return library;
    const char* reason = dlerror();
    // Only the library itself missing sends the search on: a library found whose own dependency
    // is missing is reported as it is.
    bool itself = reason && std::strncmp(reason, filename, std::strlen(filename)) == 0 &&
                  reason[std::strlen(filename)] == ':';
    if (itself && notfound(reason) && !std::strchr(filename, '/')) {
        char installed[512];
        std::snprintf(installed, sizeof installed, "%s/%s", FENNELD_PORTLIBDIR, filename);
        library = dlopen(installed, RTLD_NOW | RTLD_LOCAL);
        if (library)
            return library;
        reason = dlerror();
    }
    keep(reason, notfound(reason) ? ENOENT : ENOEXEC);
    return nullptr;
}

void* findsymbol(void* library, const char* name)
{
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol)
        keep(dlerror(), ENOSYS); // the library lacks the function
    return symbol;
}

const char* libraryfailure() { return failure[0] ? failure : nullptr; }
