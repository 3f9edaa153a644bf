// The serial port on Windows: CreateFileA, the line settings in the DCB, COMMTIMEOUTS bounds of
// 10 ms on one-byte transfers, and FlushFileBuffers. A flush can block for good under flow
// control, so each one can be ended: by its own bound, by the deadline (interruptflush), or by
// a second flush from another thread, all through CancelSynchronousIo on the flushing thread.
#include <atomic>
#include <windows.h>

#include "platform/serialport.h"
#include "platform/win32/interrupt.h"
#include "platform/win32/serialhandle.h"

namespace {

HANDLE commhandle = INVALID_HANDLE_VALUE;
std::atomic<HANDLE> flusher{nullptr}; // the thread inside FlushFileBuffers, if any

// A real handle of the calling thread, made once per thread and kept: a flusher's handle
// must stay valid while another thread may cancel through it.
HANDLE thisthread()
{
    thread_local HANDLE self = nullptr;
    if (!self)
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    return self;
}

VOID CALLBACK boundpassed(PVOID thread, BOOLEAN) { CancelSynchronousIo(static_cast<HANDLE>(thread)); }

} // namespace

serialopen serial_open(const char* name)
{
    // Opened exclusively, synchronous; a failed open shows as a failed configuration.
    commhandle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(commhandle, &dcb))
        return serialopen::configfailed;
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
        return serialopen::configfailed;

    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(commhandle, &timeouts))
        return serialopen::timeoutsfailed;
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 10;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 10;
    if (!SetCommTimeouts(commhandle, &timeouts))
        return serialopen::timeoutsfailed;
    thisthread();
    return serialopen::ok;
}

bool serial_read(unsigned char& byte)
{
    DWORD n = 0;
    return ReadFile(commhandle, &byte, 1, &n, nullptr) && n == 1;
}

bool serial_write(unsigned char byte)
{
    DWORD n = 0;
    return WriteFile(commhandle, &byte, 1, &n, nullptr) && n == 1;
}

bool serial_flush(unsigned bound_ms)
{
    HANDLE self = thisthread();
    HANDLE other = nullptr;
    if (!flusher.compare_exchange_strong(other, self)) {
        // The deadline's handler flushing while the worker is stuck in its flush: end that one.
        CancelSynchronousIo(other);
        return false;
    }
    HANDLE timer = nullptr;
    if (bound_ms > 0 && !CreateTimerQueueTimer(&timer, nullptr, boundpassed, self, bound_ms, 0, WT_EXECUTEONLYONCE))
        timer = nullptr;
    BOOL flushed = FlushFileBuffers(commhandle);
    if (timer)
        DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE); // waits for a running callback
    flusher = nullptr;
    return flushed != 0;
}

void serial_close()
{
    if (commhandle != INVALID_HANDLE_VALUE)
        CloseHandle(commhandle);
    commhandle = INVALID_HANDLE_VALUE;
}

void serial_adopt(void* handle) { commhandle = static_cast<HANDLE>(handle); }

void interruptflush()
{
    if (HANDLE thread = flusher.load())
        CancelSynchronousIo(thread);
}
