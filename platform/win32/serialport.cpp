// The serial port on Windows: CreateFileA, the line settings in the DCB, COMMTIMEOUTS bounds of
// 10 ms on each transfer (a read takes every byte received, a write gives the line a whole run),
// and FlushFileBuffers. A flush can block for good under flow
// control, so each one can be ended: by its own bound, by the deadline (interruptflush), or by
// a second flush from another thread, all through CancelSynchronousIo on the flushing thread.
//
// The shutdown flushes after the worker has been killed anywhere, perhaps holding the heap's or
// a timer queue's lock, so nothing on a flush's path allocates or takes a lock: thread handles
// live in a fixed table, and the bounds are kept by one thread started with the port.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <windows.h>

#include "platform/serialport.h"
#include "platform/win32/interrupt.h"
#include "platform/win32/serialhandle.h"
#include "platform/win32/winerror.h"

namespace {

HANDLE commhandle = INVALID_HANDLE_VALUE;
std::atomic<HANDLE> flusher{nullptr}; // the thread inside FlushFileBuffers, if any

// A real handle of each thread that flushes, made on its first flush and kept: a flusher's
// handle must stay valid while another thread may cancel through it. Few threads ever flush.
struct threadslot {
    std::atomic<DWORD> id{0};
    HANDLE handle = nullptr; // touched only by the thread whose id the slot holds
};
threadslot threads[16];

HANDLE thisthread()
{
    DWORD id = GetCurrentThreadId();
    for (auto& slot : threads) {
        DWORD owner = slot.id.load();
        if (owner != id && !(owner == 0 && slot.id.compare_exchange_strong(owner, id)))
            continue;
        // A thread id is reused once its thread has ended; that thread's handle is no use.
        if (!slot.handle || WaitForSingleObject(slot.handle, 0) == WAIT_OBJECT_0)
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &slot.handle, 0,
                            FALSE, DUPLICATE_SAME_ACCESS);
        return slot.handle;
    }
    return nullptr;
}

// Cancel the flush of that thread. A cancel finds nothing while the thread has published itself
// but not yet entered FlushFileBuffers, so it is repeated for a while; a thread that has ended
// (a killed worker) is not waited for.
void cancelflush(HANDLE thread)
{
    for (int tries = 0; thread && tries < 200 && flusher.load() == thread; ++tries) {
        if (CancelSynchronousIo(thread) || GetLastError() != ERROR_NOT_FOUND)
            return;
        if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0)
            return;
        Sleep(1);
    }
}

// The bounds of bounded flushes: the canceller thread ends the flush in progress when
// flushexpiry (GetTickCount64 milliseconds, 0 for none) has passed.
std::atomic<std::uint64_t> flushexpiry{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
std::atomic<bool> cancelling{false}; // the canceller may be cancelling the flush in progress
HANDLE cancelwake = nullptr;

DWORD WINAPI canceller(LPVOID)
{
    for (;;) {
        std::uint64_t at = flushexpiry.load();
        std::uint64_t now = GetTickCount64();
        if (at == 0) {
            WaitForSingleObject(cancelwake, INFINITE);
        } else if (now < at) {
            WaitForSingleObject(cancelwake, static_cast<DWORD>(at - now));
        } else {
            // Raised before the expiry is taken, so a flusher that finds it clear is never
            // cancelled afterwards, in its next I/O.
            cancelling = true;
            if (flushexpiry.compare_exchange_strong(at, 0))
                cancelflush(flusher.load());
            cancelling = false;
        }
    }
}

void startcanceller()
{
    if (cancelwake)
        return;
    cancelwake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (HANDLE thread = CreateThread(nullptr, 0, canceller, nullptr, 0, nullptr)) {
        SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
        CloseHandle(thread);
    }
}

// What a flush could not send is dropped, so that the next answer does not follow it and no
// later flush waits for it again.
void discardoutput() { PurgeComm(commhandle, PURGE_TXABORT | PURGE_TXCLEAR); }

// A failed configuration step: its cause goes to errno for the start-up message.
serialopen failedcall(serialopen why)
{
    errno = errnofor(GetLastError());
    return why;
}

} // namespace

const char serial_defaultdevice[] = "COM2";

const char* serial_device(const char* name) { return name; }

// Windows grants a port to whoever opens it first; there is no group to join.
const char* serial_permissionhint(const char*) { return nullptr; }

// No hang-up to see here: the 10 ms read time-out paces the idle loop.
serialwait serial_await() { return serialwait::input; }

// Windows names no pseudo-terminals; a hang-up is not seen here anyway.
bool serial_comesback() { return true; }

bool serial_reopen(const char* name)
{
    serial_close();
    Sleep(1000);
    return serial_open(name) == serialopen::ok;
}

serialopen serial_open(const char* name)
{
    // Opened exclusively, synchronous. Each failure leaves the system's cause in errno.
    // Under the device namespace, where COM10 and above are found as well as COM1 to COM9.
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "%s%s", std::strncmp(name, "\\\\", 2) == 0 ? "" : "\\\\.\\", name);
    commhandle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (commhandle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        errno = errnofor(error);
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return serialopen::busy; // another program (a second server) has it
        return serialopen::openfailed;
    }

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(commhandle, &dcb))
        return failedcall(serialopen::configfailed);
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = 0;
    if (!SetCommState(commhandle, &dcb))
        return failedcall(serialopen::configfailed);

    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(commhandle, &timeouts))
        return failedcall(serialopen::timeoutsfailed);
    // A read returns the bytes received at once, or waits up to 10 ms for the first to come.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 10;
    if (!SetCommTimeouts(commhandle, &timeouts))
        return failedcall(serialopen::timeoutsfailed);
    startcanceller();
    return serialopen::ok;
}

namespace {

// Read from the line and not yet taken: a read takes every byte already received at once (the
// read time-outs return what is there, or the first byte that comes within 10 ms).
unsigned char incoming[4096];
DWORD incomingat = 0, incomingend = 0;

} // namespace

bool serial_read(unsigned char& byte)
{
    if (incomingat == incomingend) {
        DWORD n = 0;
        if (!ReadFile(commhandle, incoming, sizeof incoming, &n, nullptr) || n == 0)
            return false;
        incomingat = 0;
        incomingend = n;
    }
    byte = incoming[incomingat++];
    return true;
}

bool serial_write(unsigned char byte) { return serial_writeall(&byte, 1); }

// Each call is bounded by the 10 ms write time-out: a run goes on while the line takes bytes.
bool serial_writeall(const unsigned char* data, std::size_t length)
{
    while (length > 0) {
        DWORD n = 0;
        DWORD ask = length < 65536 ? static_cast<DWORD>(length) : 65536;
        if (!WriteFile(commhandle, data, ask, &n, nullptr) && GetLastError() != ERROR_TIMEOUT)
            return false;
        if (n == 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool serial_flush(unsigned bound_ms)
{
    HANDLE self = thisthread();
    HANDLE other = nullptr;
    if (!flusher.compare_exchange_strong(other, self)) {
        // The deadline's handler flushing while the worker is stuck in its flush: end that one.
        cancelflush(other);
        if (bound_ms > 0)
            discardoutput();
        return false;
    }
    if (bound_ms > 0) {
        flushexpiry = GetTickCount64() + bound_ms;
        SetEvent(cancelwake);
    }
    bool flushed = FlushFileBuffers(commhandle) != 0;
    DWORD error = flushed ? 0 : GetLastError();
    flusher = nullptr; // ends the cancellers' retries
    if (bound_ms > 0) {
        flushexpiry = 0;
        while (cancelling.load())
            Sleep(0);
    }
    if (flushed)
        return true;
    if (bound_ms > 0) {
        discardoutput();
        return false;
    }
    // Only a cancel leaves something to wait for; a port that cannot flush holds nothing back.
    return error != ERROR_OPERATION_ABORTED;
}

void serial_close()
{
    incomingat = incomingend = 0; // what was read ahead belongs to no one once closed
    if (commhandle != INVALID_HANDLE_VALUE) {
        // Nothing still queued under flow control may hold up the close.
        discardoutput();
        CloseHandle(commhandle);
    }
    commhandle = INVALID_HANDLE_VALUE;
}

void serial_adopt(void* handle)
{
    commhandle = static_cast<HANDLE>(handle);
    incomingat = incomingend = 0;
    startcanceller();
}

void interruptflush() { cancelflush(flusher.load()); }
