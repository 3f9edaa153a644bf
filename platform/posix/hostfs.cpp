// The host calls of the server: the real POSIX ones.
#include <fcntl.h>
#include <unistd.h>

#include "platform/hostfs.h"

hostcalls host = {
    [](const char* path, int flags, int mode) { return ::open(path, flags, static_cast<mode_t>(mode)); },
    ::fdopen,
    std::fopen,
    std::fread,
    std::fwrite,
    std::fclose,
    ::opendir,
    ::readdir,
    ::closedir,
    ::lstat,
    [](const char* path, int mode) { return ::mkdir(path, static_cast<mode_t>(mode)); },
    ::rmdir,
    ::unlink,
    ::chdir,
    ::close,
};
