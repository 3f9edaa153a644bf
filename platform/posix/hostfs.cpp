// The host calls of the server: the real POSIX ones.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "platform/hostfs.h"
#include "platform/posix/linkrename.h"

namespace {

int hostopen(const char* path, int flags, int mode)
{
    return ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
}

long long hostftell(std::FILE* stream) { return ::ftello(stream); }

int hostcutback(std::FILE* stream, long long length)
{
    if (::ftruncate(::fileno(stream), static_cast<off_t>(length)) != 0)
        return -1;
    std::clearerr(stream);
    return ::fseeko(stream, static_cast<off_t>(length), SEEK_SET);
}

long hostpread(int fd, void* data, std::size_t count, long long offset)
{
    return static_cast<long>(::pread(fd, data, count, static_cast<off_t>(offset)));
}

long hostpwrite(int fd, const void* data, std::size_t count, long long offset)
{
    return static_cast<long>(::pwrite(fd, data, count, static_cast<off_t>(offset)));
}

unsigned hostentrykind(DIR*, const struct dirent* entry)
{
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry->d_type != DT_UNKNOWN)
        return static_cast<unsigned>(DTTOIF(entry->d_type));
#else
    (void)entry;
#endif
    return 0;
}

// Relative to the open directory, so that the kernel does not walk the path again.
bool hostentrystamp(DIR* dir, const struct dirent* entry, const char*, hoststamp* stamp)
{
    struct stat status{};
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    constexpr long long second = 1000000000;
    *stamp = {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
              static_cast<unsigned long long>(status.st_size),
              static_cast<long long>(status.st_mtim.tv_sec) * second + status.st_mtim.tv_nsec,
              static_cast<long long>(status.st_ctim.tv_sec) * second + status.st_ctim.tv_nsec};
    return true;
}

// The kernel's notifications of changes, one watch per directory walked: a directory nobody has
// changed since its last walk needs no status call per file to know its PC64 headers still hold.
int watches = -2; // the notification descriptor; -1 when there is none
std::vector<unsigned char> changed; // by watch: 1 when changed (or unknown) since it was last asked

void takenotifications()
{
    alignas(struct inotify_event) char events[16384];
    for (;;) {
        ssize_t got = ::read(watches, events, sizeof events);
        if (got <= 0)
            return;
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            if (event->mask & IN_Q_OVERFLOW) // some were lost: nothing is known
                std::fill(changed.begin(), changed.end(), 1);
            else if (event->wd >= 0 && static_cast<std::size_t>(event->wd) < changed.size())
                changed[static_cast<std::size_t>(event->wd)] = 1;
            at += sizeof *event + event->len;
        }
    }
}

// File systems whose changes may come from other machines, which the kernel never hears of.
bool remote(long type)
{
    constexpr unsigned long remotes[] = {0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x65735546, 0x73757245,
                                         0x5346414F, 0x01021997, 0x00C36400, 0x564C};
    return std::find(std::begin(remotes), std::end(remotes), static_cast<unsigned long>(type)) != std::end(remotes);
}

unsigned long long hostdirwatch(const char* path, bool* quiet)
{
    *quiet = false;
    if (watches == -2)
        watches = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watches < 0)
        return 0;
    takenotifications();
    struct statfs system{};
    if (::statfs(path, &system) != 0 || remote(static_cast<long>(system.f_type)))
        return 0;
    constexpr std::uint32_t what = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
    int watch = ::inotify_add_watch(watches, path, what);
    if (watch < 0)
        return 0; // out of watches, say: the stamps tell
    auto at = static_cast<std::size_t>(watch);
    if (at >= changed.size())
        changed.resize(std::max(at + 1, 2 * changed.size()), 1);
    *quiet = !changed[at];
    changed[at] = 0;
    return at;
}

long long hostfilesize(int fd)
{
    struct stat status{};
    return ::fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// The kernel's rename that refuses an existing name; where the file system cannot do that,
// a second hard link, which fails on an existing name just the same, then the old name's removal.
int hostrename(const char* from, const char* to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    return linkrename(from, to);
}

} // namespace

int linkrename(const char* from, const char* to)
{
    if (::link(from, to) != 0)
        return -1;
    if (::unlink(from) != 0) {
        int error = errno;
        ::unlink(to); // the file keeps its old name only
        errno = error;
        return -1;
    }
    return 0;
}

hostcalls host = {
    hostopen,
    ::fdopen,
    std::fopen,
    std::fread,
    std::fwrite,
    hostftell,
    hostcutback,
    std::fclose,
    ::opendir,
    ::readdir,
    ::closedir,
    hostentrykind,
    hostentrystamp,
    hostdirwatch,
    ::lstat,
    [](const char* path, int mode) { return ::mkdir(path, static_cast<mode_t>(mode)); },
    ::rmdir,
    ::unlink,
    hostrename,
    ::rename,
    ::chdir,
    ::close,
    hostpread,
    hostpwrite,
    hostfilesize,
    [](const char* path) { return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS); },
    ::getcwd,
};
