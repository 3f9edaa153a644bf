// The register file on POSIX: an existing file of at least portfile::size bytes, mapped shared.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "virtualcable/layout.h"
#include "virtualcable/portmap.h"

namespace {

[[noreturn]] void fail(const char* path, const char* reason)
{
    char message[1024];
    int n = *path ? std::snprintf(message, sizeof message, "%s: virtual cable: port file '%s': %s\n",
                                  program_invocation_short_name, path, reason)
                  : std::snprintf(message, sizeof message, "%s: virtual cable: %s\n",
                                  program_invocation_short_name, reason);
    if (n > static_cast<int>(sizeof message) - 1)
        n = static_cast<int>(sizeof message) - 1;
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, message, static_cast<std::size_t>(n));
    // No exit-time handlers: this runs inside the dynamic loader.
    _exit(1);
}

} // namespace

unsigned char* mapregisters()
{
    const char* path = std::getenv("FENNELD_PORTFILE");
    if (!path || !*path)
        fail("", "FENNELD_PORTFILE is not set");
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fail(path, std::strerror(errno));
    struct stat status{};
    if (fstat(fd, &status) != 0)
        fail(path, std::strerror(errno));
    // Mapping past the end of a shorter file would fault on the first access instead.
    if (!S_ISREG(status.st_mode) || status.st_size < static_cast<off_t>(portfile::size))
        fail(path, "not a regular file of 4096 bytes");
    // Held while the program runs (the descriptor stays open): two servers on one file would
    // both drive its lines.
    struct flock hold{};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    hold.l_start = static_cast<off_t>(portfile::holdbyte);
    hold.l_len = 1;
    if (fcntl(fd, F_SETLK, &hold) != 0)
        fail(path, errno == EACCES || errno == EAGAIN ? "in use by another server" : std::strerror(errno));
    void* map = mmap(nullptr, portfile::size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        fail(path, std::strerror(errno));
    return static_cast<unsigned char*>(map);
}
