// The worker thread on Windows, stopped with TerminateThread wherever it is. Its waits for a
// request poll the link in slices (the serial line's 10 ms reads, the cables' polls), so an
// orderly stop and a disk change are asked through a flag alone.
#include <atomic>
#include <windows.h>

#include "platform/thread.h"

namespace {

HANDLE worker = nullptr;
DWORD workerid = 0;
void (*workerentry)(void*) = nullptr;
std::atomic<bool> stopping{false};
std::atomic<bool> stopped{false};
std::atomic<bool> changeasked{false};
std::atomic<bool> changehome{false};
std::atomic<int> changesteps{0};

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

bool askworkertostop(unsigned bound_ms)
{
    if (!worker || GetCurrentThreadId() == workerid)
        return false;
    stopping = true;
    const ULONGLONG until = GetTickCount64() + bound_ms;
    while (!stopped && GetTickCount64() < until)
        Sleep(1);
    return stopped;
}

bool stopasked() { return stopping; }

void workerstopped()
{
    stopped = true;
    for (;;)
        Sleep(INFINITE);
}

void askdiskchange(int steps, bool home)
{
    if (home) {
        changesteps = 0;
        changehome = true;
    }
    changesteps += steps;
    changeasked = true;
}

bool takediskchange(int& steps, bool& home)
{
    if (!changeasked.exchange(false))
        return false;
    home = changehome.exchange(false);
    steps = changesteps.exchange(0);
    return true;
}

bool workerwanted() { return stopping || changeasked; }
