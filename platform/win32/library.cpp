// Loading inpout32.dll with the system's own search (the program's folder first). The start-up
// message shows errno's text, so a failure leaves there the error that best names it.
#include <cerrno>
#include <windows.h>

#include "platform/library.h"
#include "platform/win32/winerror.h"

void* loadlibrary(const char* filename)
{
    // No "cannot find" box from the system: the program reports the failure itself.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA(filename);
    DWORD error = GetLastError();
    SetErrorMode(previous);
    if (!library)
        errno = errnofor(error);
    return reinterpret_cast<void*>(library);
}

void* findsymbol(void* library, const char* name)
{
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!symbol)
        errno = ENOSYS; // the library lacks the function
    return reinterpret_cast<void*>(symbol);
}

// Windows' loader says no more than its error code, which errno already names.
const char* libraryfailure() { return nullptr; }
