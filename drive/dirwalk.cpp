// The shared walk over a host directory.
#include "drive/dirwalk.h"

#include <cerrno>
#include <cstring>

#include "platform/hostfs.h"

bool walkdir(const char* path, bool (*visit)(void* context, walkentry& entry), void* context,
             int* closeresult)
{
    std::size_t pathlength = std::strlen(path);
    if (pathlength >= hostpathsize) { // not a host path: it would not leave room for a name
        errno = ENAMETOOLONG;
        return false;
    }
    DIR* dir = host.opendir(*path ? path : ".");
    if (!dir)
        return false;
    char joined[joinedpathsize];
    std::memcpy(joined, path, pathlength);
    walkentry entry{};
    entry.joinedpath = joined;
    int readerror = 0;
    for (;;) {
        errno = 0; // readdir tells its end from its failure only by errno
        struct dirent* found = host.readdir(dir);
        if (!found) {
            readerror = errno;
            break;
        }
        std::size_t namelength = std::strlen(found->d_name);
        if (pathlength + namelength >= sizeof joined)
            continue; // only a host with names past 255 bytes gets here
        std::memcpy(joined + pathlength, found->d_name, namelength + 1);
        struct stat status{};
        if (host.lstat(joined, &status) != 0)
            continue;
        entry.hostname = joined + pathlength;
        entry.size = static_cast<long long>(status.st_size);
        createdirentry(entry.hostname, status, entry.record);
        if (visit(context, entry))
            break;
    }
    int closed = host.closedir(dir);
    // A walk cut short by a read error is reported as a failed close, so a listing that
    // misses entries is never told as complete.
    if (readerror && closed == 0) {
        closed = -1;
        errno = readerror;
    }
    if (closeresult)
        *closeresult = closed;
    return true;
}
