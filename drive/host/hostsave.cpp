// A SAVE into a host folder is written under a hidden name of its own beside the file's, and
// only its close puts it under its name, in one step: a SAVE cut off never lists as a whole
// file, and @0: keeps the old file whole until the new one is complete. A SAVE left unfinished
// stays under the hidden name, where the user can find it on the PC.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "drive/channelkinds.h"
#include "drive/host/dirwalk.h"
#include "drive/host/hostops.h"
#include "platform/hostfs.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::size_t savepathsize = hostpathsize + joinedpathsize;
constexpr char partprefix[] = ".fenneld-";
constexpr std::size_t hostnamelimit = 255; // the longest name the hosts take, in bytes

struct pendingsave {
    char part[savepathsize];
    char final[savepathsize];
    bool replaces = false; // @0: the file at final goes when this one takes its place
    bool pending = false;
    bool cut = false; // ended as a cut: left under the hidden name
};
std::array<pendingsave, nchannels> saves{};

// The path made absolute, so that it names the same place after a CD.
bool absolutefor(const char* path, char (&out)[savepathsize])
{
    if (absolutepath(path, out, sizeof out))
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// Create a hidden file beside final that no other file has: ".fenneld-N-" and the file's own
// name, cut (at a character's start) to what a host takes, N the first number free (a SAVE left
// unfinished before keeps its own). The descriptor, or -1.
int openpart(pendingsave& save)
{
    const char* slash = std::strrchr(save.final, '/');
    const char* name = slash ? slash + 1 : save.final;
    std::size_t folder = static_cast<std::size_t>(name - save.final), namelength = std::strlen(name);
    for (unsigned tries = 1; tries <= 10000; ++tries) {
        char number[24];
        int printed = std::snprintf(number, sizeof number, "%s%u-", partprefix, tries);
        std::size_t numbered = printed > 0 ? std::min(static_cast<std::size_t>(printed), sizeof number - 1) : 0;
        std::size_t kept = namelength;
        if (kept > hostnamelimit - numbered) {
            kept = hostnamelimit - numbered;
            while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
                --kept;
        }
        if (folder + numbered + kept >= sizeof save.part) {
            errno = ENAMETOOLONG;
            return -1;
        }
        char* at = std::copy_n(save.final, folder, save.part);
        at = std::copy_n(number, numbered, at);
        *std::copy_n(name, kept, at) = 0;
        int fd = host.open(save.part, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The first keep bytes of the file at hostpath (a PC64 header) written to stream.
bool copyhead(const char* hostpath, std::FILE* stream, long long keep)
{
    std::FILE* old = host.fopen(hostpath, "rb");
    if (!old)
        return false;
    unsigned char head[256];
    bool copied = true;
    while (copied && keep > 0) {
        std::size_t want = keep < static_cast<long long>(sizeof head) ? static_cast<std::size_t>(keep) : sizeof head;
        copied = host.fread(head, 1, want, old) == want && host.fwrite(head, 1, want, stream) == want;
        if (copied)
            keep -= static_cast<long long>(want);
        else if (!errno)
            errno = EIO; // the file ends within its header: it has changed since the search
    }
    int error = errno;
    host.fclose(old);
    errno = error;
    return copied;
}

} // namespace

bool savepartname(const char* name) { return std::strncmp(name, partprefix, sizeof partprefix - 1) == 0; }

bool savegoingto(const char* hostpath)
{
    static char wanted[savepathsize];
    if (!absolutefor(hostpath, wanted))
        return false;
    for (int channel = 0; channel < nchannels; ++channel)
        if (saves[channel].pending && channelmode[channel] == &hostfilechannel &&
            std::strcmp(saves[channel].final, wanted) == 0)
            return true;
    return false;
}

unsigned char hostsave(int channel, const char* hostpath, bool replaces, long long keep)
{
    pendingsave& save = saves[channel];
    save.pending = false;
    struct stat status{};
    if (!replaces && host.lstat(hostpath, &status) == 0)
        errno = EEXIST; // the host takes the name for one it has (another case of it)
    else if (replaces && lockedfile(hostpath))
        ; // a file the server may not write is not replaced, though its folder would let it
    else if (absolutefor(hostpath, save.final)) {
        int fd = openpart(save);
        if (fd >= 0) {
            std::FILE* stream = host.fdopen(fd, "wb");
            if (!stream) {
                int error = errno;
                host.close(fd);
                // A new file stays on the host, empty, as a created file does; a replaced one
                // is kept as it was.
                if (replaces || host.rename(save.part, save.final) != 0)
                    host.unlink(save.part);
                errno = error;
                errtochannel15(1);
                return openreply::failed;
            }
            // Unbuffered, so that every block the server acknowledges is already in the system.
            std::setvbuf(stream, nullptr, _IONBF, 0);
            if (!keep || copyhead(hostpath, stream, keep)) {
                hostbind(channel, stream, true);
                if (replaces)
                    notehostpath(channel, hostpath); // the old file is the one this SAVE changes
                save.replaces = replaces;
                save.cut = false;
                save.pending = true;
                errtochannel15(0);
                return openreply::created;
            }
            int error = errno;
            host.fclose(stream);
            host.unlink(save.part);
            errno = error;
        }
    }
    errtochannel15(1);
    return openreply::failed;
}

void endsave(int channel)
{
    pendingsave& save = saves[channel];
    if (!save.pending)
        return;
    save.pending = false;
    if (save.cut) {
        lfprintf("Left unfinished as \"%s\".\n", save.part);
        return;
    }
    if ((save.replaces ? host.replace : host.rename)(save.part, save.final) != 0) {
        int error = errno;
        lfprintf("Couldn't put \"%s\" in place as \"%s\": %s\n", save.part, save.final, std::strerror(error));
        errno = error;
        errtochannel15(1);
    }
}

void cutsave(int channel) { saves[channel].cut = true; }
