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

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A timer that keeps to the sub-millisecond without raising the whole system's timer rate
// (Windows 10 from version 1803 on); nullptr where there is none.
HANDLE finetimer()
{
    static HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    return timer;
}

} // namespace

void napfor(std::chrono::microseconds length)
{
    if (HANDLE timer = finetimer()) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(length.count()) * 10; // relative, in 100 ns
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(timer, INFINITE);
            return;
        }
    }
    // Elsewhere a sleep lasts at least the system's timer tick (often 15.6 ms): the naps are
    // longer than asked, which costs a request after a pause that much, never a wrong answer.
    Sleep(static_cast<DWORD>((length.count() + 999) / 1000));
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
