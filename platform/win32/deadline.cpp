// The link deadline on Windows, where there is no alarm(): a timer thread calls the handler
// when the armed expiry time has passed.
//
// Arming happens for every byte on the link, so it only records the new expiry time (a tick
// count read, no system call). The timer thread looks at the expiry at least every 50 ms while
// one is armed, and after two idle seconds it sleeps on an event that the next arming sets.
// A deadline that passes also ends a serial port flush in progress.
#include <atomic>
#include <cstdint>
#include <windows.h>

#include "platform/deadline.h"
#include "platform/win32/interrupt.h"

namespace {

constexpr DWORD pollms = 50;
constexpr int sigalrm = 14; // the number POSIX gives SIGALRM; the handler ignores it
constexpr std::uint64_t lingerms = 2000;

void (*expiredhandler)(int) = nullptr;
std::atomic<std::uint64_t> expiry{0}; // GetTickCount64 milliseconds; 0 while cancelled
// No lock that a killed worker could leave held (cmpxchg8b on 32-bit x86).
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
std::atomic<bool> sleeping{false};
// The timer thread is between taking an expiry and the handler's return: a cancel waits for it.
std::atomic<bool> firing{false};
HANDLE wake = nullptr;

DWORD WINAPI watch(LPVOID)
{
    std::uint64_t idlesince = GetTickCount64();
    for (;;) {
        std::uint64_t at = expiry.load();
        std::uint64_t now = GetTickCount64();
        if (at == 0) {
            if (now - idlesince < lingerms) {
                WaitForSingleObject(wake, pollms);
                continue;
            }
            sleeping = true;
            // An arming that missed the flag is seen here; one that saw it sets the event.
            if (expiry.load() == 0)
                WaitForSingleObject(wake, INFINITE);
            sleeping = false;
            idlesince = GetTickCount64();
            continue;
        }
        if (now >= at) {
            // Only the arming that expired is reported; a fresh one since then stands, and a
            // cancel since then wins.
            firing = true;
            if (expiry.compare_exchange_strong(at, 0)) {
                expiredhandler(sigalrm);
                interruptflush(); // the worker's drain ends with the deadline
            }
            firing = false;
            idlesince = GetTickCount64();
            continue;
        }
        std::uint64_t left = at - now;
        WaitForSingleObject(wake, left < pollms ? static_cast<DWORD>(left) : pollms);
    }
}

} // namespace

void deadline_install(void (*expired)(int))
{
    expiredhandler = expired;
    wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, watch, nullptr, 0, nullptr);
    if (thread) {
        // The timer must run on time even when the worker busy-polls the port.
        SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
        CloseHandle(thread);
    }
}

void deadline_arm_ms(unsigned milliseconds)
{
    expiry = GetTickCount64() + milliseconds;
    if (sleeping.load() && sleeping.exchange(false))
        SetEvent(wake);
}

void deadline_cancel()
{
    expiry = 0;
    while (firing.load())
        Sleep(1);
}
void deadline_disarm() { expiry = 0; }
