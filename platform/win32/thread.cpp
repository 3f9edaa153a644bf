// The worker thread on Windows, stopped with TerminateThread wherever it is.
#include <windows.h>

#include "platform/thread.h"

namespace {

HANDLE worker = nullptr;
DWORD workerid = 0;
void (*workerentry)(void*) = nullptr;

DWORD WINAPI run(LPVOID)
{
    workerentry(nullptr);
    return 0;
}

} // namespace

void startworker(void (*entry)(void*))
{
    workerentry = entry;
    worker = CreateThread(nullptr, 0, run, nullptr, 0, &workerid);
}

void stopworker()
{
    if (!worker || GetCurrentThreadId() == workerid)
        return;
    TerminateThread(worker, 0);
    // Termination is asynchronous; the bound only guards against a thread the system does not end.
    WaitForSingleObject(worker, 1000);
}

void parkthread()
{
    for (;;)
        Sleep(INFINITE);
}
