// The port file on POSIX.
#include "client/portfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace client {

bool createportfile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Never under a server: shrinking a file it has mapped kills it (SIGBUS), and resetting
    // the lines it drives breaks its transfer. The server's hold is tested by taking it.
    struct flock hold{};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    hold.l_start = static_cast<off_t>(portfile::holdbyte);
    hold.l_len = 1;
    if (fcntl(fd, F_SETLK, &hold) != 0) {
        int error = errno == EACCES || errno == EAGAIN ? EBUSY : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // Truncate to 0 first, so that every byte reads 0 afterwards.
    bool ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(portfile::size)) == 0;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

portmap::~portmap()
{
    if (bytes)
        munmap(bytes, portfile::size);
}

bool portmap::map(const std::string& path, std::string* error)
{
    auto fail = [&](const char* reason) {
        if (error)
            *error = path + ": " + reason;
        return false;
    };
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat status{};
    if (fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(portfile::size)) {
        ::close(fd);
        return fail("not a port file of 4096 bytes");
    }
    void* at = mmap(nullptr, portfile::size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int saved = errno;
    ::close(fd);
    if (at == MAP_FAILED)
        return fail(std::strerror(saved));
    if (bytes)
        munmap(bytes, portfile::size);
    bytes = static_cast<unsigned char*>(at);
    return true;
}

} // namespace client
