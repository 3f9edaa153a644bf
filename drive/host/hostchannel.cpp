// Channels that carry a host file: a stream opened by the host directory's open, read ahead one
// byte to tell the end, written unbuffered so that every acknowledged block is in the system.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/channelkinds.h"
#include "drive/host/hostops.h"
#include "drive/relfile.h"
#include "platform/fileid.h"
#include "platform/hostfs.h"
#include "state/log.h"
#include "state/status.h"

std::array<std::FILE*, nchannels> files{};

namespace {

// The host file each channel holds, by the host's identity: another path to it is the same file.
enum : unsigned char { holdsnone, holdsreading, holdswriting };
std::array<fileid, nchannels> heldids{};
std::array<unsigned char, nchannels> held{};
// Where the next block of a written channel goes; -1 while not known.
std::array<long long, nchannels> writeat{};

std::size_t readhost(int channel, std::uint16_t length, const unsigned char*& data, unsigned char& status)
{
    std::FILE* stream = files[channel];
    unsigned char* out = buffer[channel].data();
    std::size_t want = replywanted(length);
    std::size_t count = host.fread(out, 1, want, stream);
    data = out;
    status = readreply::more;
    if (std::feof(stream)) {
        status = readreply::endpassed;
        return count;
    }
    // Short without the end of the file: the host failed. Its status byte cannot say so, so
    // the error channel does, or a LOAD would end with a hole and no word of it.
    if (count < want)
        errtochannel15(1);
    // Look one byte ahead and push it back, so no byte is lost to the test: the stream's one
    // byte of push-back, which costs no seek. At the end the indicator is cleared, so that a
    // file that grows is read on.
    int next = std::fgetc(stream);
    if (next != EOF) {
        std::ungetc(next, stream);
    } else if (std::feof(stream)) {
        status = readreply::endedexactly;
        std::clearerr(stream);
    }
    return count;
}

bool writehost(int channel, const unsigned char* data, std::size_t length)
{
    std::FILE* stream = files[channel];
    // Where the block starts, asked of the stream only for the first block: an unbuffered
    // stream asks the system for its position every time.
    long long before = writeat[channel] >= 0 ? writeat[channel] : host.ftell(stream);
    std::size_t written = host.fwrite(data, 1, length, stream);
    if (written == length) {
        writeat[channel] = before >= 0 ? before + static_cast<long long>(length) : -1;
        return true;
    }
    writeat[channel] = -1;
    // A refused block leaves nothing of itself: the file holds only acknowledged blocks, and
    // the next one that is acknowledged follows the last of them. What reached the file is
    // told by the position, not the count (a C runtime may count 0 for a block taken in part).
    int error = errno;
    if (host.ftell(stream) != before && (before < 0 || host.cutback(stream, before) != 0))
        lfprintf("Couldn't cut the file back after a short write.\n");
    errno = error;
    lfprintf("Write failed: %s\n", std::strerror(error));
    errno = error;
    errtochannel15(1);
    return false;
}

void closehost(int channel)
{
    host.fclose(files[channel]);
    files[channel] = nullptr;
    forgethostfile(channel);
    endsave(channel);
}

void nothing(int) {}
bool norecords(int, unsigned, unsigned) { return false; }

} // namespace

const channelkind hostfilechannel = {"host file", true, readhost, nothing, writehost, nothing, closehost, norecords};

void hostbind(int channel, std::FILE* stream, bool writing)
{
    files[channel] = stream;
    writeat[channel] = -1;
    channelmode[channel] = &hostfilechannel;
    notehostfile(channel, ::fileno(stream), writing);
}

void cutchannel(int channel)
{
    if (channelmode[channel] == &hostfilechannel)
        cutsave(channel);
    channelmode[channel]->close(channel);
}

void notehostfile(int channel, int fd, bool writing)
{
    held[channel] = fileidof(fd, heldids[channel]) ? writing ? holdswriting : holdsreading : holdsnone;
}

void notehostpath(int channel, const char* hostpath)
{
    held[channel] = fileidat(hostpath, heldids[channel]) ? holdswriting : holdsnone;
}

void forgethostfile(int channel) { held[channel] = holdsnone; }

bool hostfileopen(const char* hostpath, bool writers)
{
    fileid id;
    if (!fileidat(hostpath, id))
        return false;
    for (int channel = 0; channel < nchannels; ++channel) {
        // Only while the channel is still bound as it was when it noted the file.
        const channelkind* kind = channelmode[channel];
        bool bound = kind == &hostfilechannel || kind == &relfilechannel;
        if (bound && held[channel] != holdsnone && (!writers || held[channel] == holdswriting) &&
            samefile(heldids[channel], id))
            return true;
    }
    return false;
}
