// The Windows platform layer itself, run under Wine: the bounded serial flush and what ends
// it, the deadline's timer, the text-mode log and binary host files. A plain program (no test
// framework exists for the cross build); it prints "N passed, M failed" and exits 1 on failure.
// The port is one end of a pipe: its flush blocks until the other end has read everything.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <windows.h>

#include "platform/deadline.h"
#include "platform/hostfs.h"
#include "platform/logfile.h"
#include "platform/serialport.h"
#include "platform/win32/serialhandle.h"

namespace {

int passed = 0, failed = 0;

void check(bool ok, const char* what)
{
    (ok ? passed : failed)++;
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
}

std::atomic<int> expiries{0};
void expired(int) { expiries++; }

ULONGLONG since(ULONGLONG start) { return GetTickCount64() - start; }

// A pipe whose client end is the port, with three bytes written and not yet read.
HANDLE pipeport(const char* name)
{
    HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 16, 16, 0, nullptr);
    HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    serial_adopt(port);
    for (unsigned char byte : {'a', 'b', 'c'})
        serial_write(byte);
    return server;
}

void drainpipe(HANDLE server)
{
    char bytes[16];
    DWORD n = 0;
    ReadFile(server, bytes, sizeof bytes, &n, nullptr);
}

struct flushresult {
    std::atomic<int> done{0};
    bool flushed = true;
};

DWORD WINAPI flushunbounded(LPVOID param)
{
    auto* r = static_cast<flushresult*>(param);
    r->flushed = serial_flush(0);
    r->done = 1;
    return 0;
}

void serialflush()
{
    HANDLE server = pipeport("\\\\.\\pipe\\fenneld-platform-1");
    ULONGLONG start = GetTickCount64();
    check(!serial_flush(300), "a flush the other side never takes ends false at its own bound");
    ULONGLONG took = since(start);
    check(took >= 250 && took < 5000, "... after about its bound");

    // The deadline ends a flush that has no bound of its own, as SIGALRM ends it on POSIX.
    expiries = 0;
    start = GetTickCount64();
    deadline_arm(1);
    bool flushed = serial_flush(0);
    took = since(start);
    check(!flushed && expiries == 1, "the deadline's expiry runs the handler and ends the flush");
    check(took >= 900 && took < 5000, "... once its second has passed");

    // A flush from another thread (the deadline handler's) ends the one in progress at once.
    flushresult r;
    HANDLE worker = CreateThread(nullptr, 0, flushunbounded, &r, 0, nullptr);
    Sleep(200);
    check(r.done == 0, "an unbounded flush waits while the other side reads nothing");
    check(!serial_flush(1000), "a second flush meeting one in progress ends it and returns false");
    check(WaitForSingleObject(worker, 3000) == WAIT_OBJECT_0 && !r.flushed, "... and the first returns false");
    CloseHandle(worker);

    drainpipe(server);
    check(serial_flush(1000), "once the other side has read everything the flush succeeds");
    serial_close();
    CloseHandle(server);

    // A port that cannot flush at all holds nothing back: waiting again would only spin.
    serial_adopt(CreateFileA("flushless", GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    check(serial_flush(0), "an unbounded flush that fails without being cancelled reports nothing left to wait for");
    serial_close();
    DeleteFileA("flushless");
}

DWORD WINAPI holdheap(LPVOID ready)
{
    HeapLock(GetProcessHeap());
    SetEvent(static_cast<HANDLE>(ready));
    Sleep(INFINITE);
    return 0;
}

// The shutdown flush after the worker was killed inside the heap: its bound must still hold.
void flushafterkill()
{
    HANDLE server = pipeport("\\\\.\\pipe\\fenneld-platform-2");
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE killed = CreateThread(nullptr, 0, holdheap, ready, 0, nullptr);
    WaitForSingleObject(ready, 5000);
    TerminateThread(killed, 0);
    WaitForSingleObject(killed, 1000);
    ULONGLONG start = GetTickCount64();
    bool flushed = serial_flush(300);
    ULONGLONG took = since(start);
    HeapUnlock(GetProcessHeap()); // the dead thread's lock, released for the rest of the tests
    check(!flushed && took < 5000, "a bounded flush ends at its bound with the heap's lock left held by a killed thread");
    CloseHandle(killed);
    CloseHandle(ready);
    serial_close();
    CloseHandle(server);
}

void deadline()
{
    expiries = 0;
    deadline_arm(1);
    deadline_cancel();
    Sleep(1500);
    check(expiries == 0, "a cancelled deadline never expires");

    // Each arming restarts the count: re-armed after 600 ms, it expires a second after that.
    ULONGLONG start = GetTickCount64();
    deadline_arm(1);
    Sleep(600);
    deadline_arm(1);
    while (expiries == 0 && since(start) < 5000)
        Sleep(10);
    ULONGLONG took = since(start);
    check(expiries == 1 && took >= 1500 && took < 5000, "re-arming restarts the second");

    // After the timer has gone to sleep (two idle seconds), an arming wakes it.
    Sleep(2500);
    start = GetTickCount64();
    deadline_arm(1);
    while (expiries == 1 && since(start) < 5000)
        Sleep(10);
    check(expiries == 2 && since(start) < 3000, "an arming after a long idle time expires on time");
}

std::string contents(const char* name)
{
    std::string text;
    if (std::FILE* f = std::fopen(name, "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

void logfile()
{
    const char* name = "platform-test.log";
    check(logfile_open(name), "the log opens");
    logfile_write("fenneld 0.19\n", 13);
    std::string longline(6000, 'x');
    longline += '\n';
    std::string manylines(5000, '\n'); // twice its size once converted: written in pieces
    logfile_write(longline.data(), longline.size());
    logfile_write(manylines.data(), manylines.size());
    logfile_close();
    std::string expected = "fenneld 0.19\r\n" + std::string(6000, 'x') + "\r\n";
    for (int i = 0; i < 5000; ++i)
        expected += "\r\n";
    check(contents(name) == expected, "log lines end in CR LF, none lost or doubled");
    check(logfile_open(name), "the log opens again");
    logfile_close();
    check(contents(name).empty(), "... truncated");
    DeleteFileA(name);
}

void hostfiles()
{
    const char* name = "binary,prg";
    int fd = host.open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    std::FILE* stream = fd >= 0 ? host.fdopen(fd, "wb") : nullptr;
    const char data[] = "a\nb\r\n\x1a" "c";
    bool wrote = stream && host.fwrite(data, 1, sizeof data - 1, stream) == sizeof data - 1;
    check(stream && wrote && host.fclose(stream) == 0, "a host file is created and written");
    check(contents(name) == std::string(data, sizeof data - 1), "... byte for byte, with no text-mode change");
    check(host.open(name, O_WRONLY | O_CREAT | O_EXCL, 0644) < 0 && errno == EEXIST, "an existing name is refused");
    host.unlink(name);

    // A block the host took in part is undone: cut back to where it began, and the next
    // write follows the last whole one.
    fd = host.open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    stream = fd >= 0 ? host.fdopen(fd, "wb") : nullptr;
    if (stream)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    bool cut = stream && host.fwrite("KEEP", 1, 4, stream) == 4 && host.ftell(stream) == 4 &&
               host.fwrite("TORN", 1, 4, stream) == 4 && host.cutback(stream, 4) == 0 &&
               host.ftell(stream) == 4 && host.fwrite("NEXT", 1, 4, stream) == 4;
    check(stream && cut && host.fclose(stream) == 0 && contents(name) == "KEEPNEXT",
          "cutting back undoes a write and the next one follows the kept bytes");
    host.unlink(name);

    // A device's name is taken: creating it must not reach the device.
    struct devicecase {
        const char* name;
        bool device;
    };
    constexpr devicecase devicecases[] = {
        {"nul.x,prg", true},   {"LPT1.X,prg", true},  {"Com9.seq,seq", true}, {"aux", true},
        {"subdir/con.a,usr", true}, {"prn.", true},   {"com10.x,prg", false}, {"nulx.y,prg", false},
        {"lpt0.x,prg", false}, {"con,prg", false},    {"x.nul,prg", false},
    };
    host.mkdir("subdir", 0755);
    for (const auto& c : devicecases) {
        errno = 0;
        int devfd = host.open(c.name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool refused = devfd < 0 && errno == EEXIST;
        if (devfd >= 0) {
            host.close(devfd);
            host.unlink(c.name);
        }
        errno = 0;
        bool dirrefused = c.device && host.mkdir(c.name, 0755) != 0 && errno == EEXIST;
        std::string what = std::string(c.name) + (c.device ? ": a device, not created (EEXIST)" : ": created");
        check(refused == c.device && dirrefused == c.device, what.c_str());
    }
    host.rmdir("subdir");

    check(host.mkdir("subdir", 0755) == 0, "mkdir makes a directory");
    struct stat status{};
    check(host.lstat("subdir", &status) == 0 && S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode),
          "lstat reports it as a directory");
    int fd2 = host.open("subdir/file", O_WRONLY | O_CREAT, 0644);
    host.close(fd2);
    errno = 0;
    check(host.rmdir("subdir") != 0 && errno == ENOTEMPTY, "rmdir of a directory with a file in it: ENOTEMPTY");
    check(host.rmdir("subdir/file") != 0 && errno == ENOTDIR, "rmdir of a file: ENOTDIR");
    host.unlink("subdir/file");
    check(host.rmdir("subdir") == 0, "rmdir removes the empty directory");
    check(host.rmdir("subdir") != 0 && errno == ENOENT, "rmdir of a missing one: ENOENT");

    // Rename never replaces, whatever the case of the name it meets.
    for (const char* f : {"old,prg", "taken,prg"}) {
        int made = host.open(f, O_WRONLY | O_CREAT | O_EXCL, 0644);
        host.close(made);
    }
    errno = 0;
    check(host.rename("old,prg", "taken,prg") != 0 && errno == EEXIST, "rename over an existing file: EEXIST");
    errno = 0;
    check(host.rename("old,prg", "TAKEN,prg") != 0 && errno == EEXIST, "... also in another case");
    check(host.rename("old,prg", "nul") != 0 && errno == EEXIST, "... and onto a device's name");
    check(host.rename("old,prg", "new,prg") == 0 && host.lstat("old,prg", &status) != 0 &&
              host.lstat("new,prg", &status) == 0,
          "rename moves to a free name");
    host.unlink("new,prg");
    host.unlink("taken,prg");
}

} // namespace

int main()
{
    deadline_install(expired);
    serialflush();
    flushafterkill();
    deadline();
    logfile();
    hostfiles();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
