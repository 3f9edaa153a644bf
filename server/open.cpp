// The open request: bind a channel to a host file, a listing or the command channel.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "drive/dirwalk.h"
#include "drive/drive.h"
#include "link/link.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"

namespace {

// Status bytes of the open request.
enum : unsigned char {
    openedforreading = 0x00,
    commandchannelopened = 0x02, // also: the directory to search could not be opened
    createdforwriting = 0x04,
    openfailed = 0x06,
};

// The parts of a file specification after path resolution and splitting.
struct filespec {
    unsigned char name[17];
    unsigned char type[4];
    unsigned char mode;
};

// The first regular file of the directory whose name and type fields match; its host name
// goes to hostname. False when none matches.
bool findregularfile(const char* path, const filespec& spec, char (&hostname)[256], bool& opened)
{
    bool found = false;
    opened = walkdir(path, [&](walkentry& entry) {
        if ((entry.record[24] & 0x87) != 0x81) // directories, links and DEL entries never match
            return false;
        entry.record[16] = 0;
        if (!matchname(entry.record, spec.name))
            return false;
        entry.record[28] = 0;
        if (!matchname(entry.record + 25, spec.type))
            return false;
        std::size_t length = std::strlen(entry.hostname);
        if (length >= sizeof hostname)
            return false; // cannot be held whole, so it cannot be opened by its own name
        std::memcpy(hostname, entry.hostname, length + 1);
        found = true;
        return true;
    });
    return found;
}

// The host name of a file the client names anew: name, ',' and type, through c64toascii.
void makehostname(const filespec& spec, char (&hostname)[256])
{
    std::size_t at = 0;
    for (const unsigned char* c = spec.name; *c; ++c)
        hostname[at++] = static_cast<char>(c64toascii[*c]);
    hostname[at++] = ',';
    for (const unsigned char* c = spec.type; *c; ++c)
        hostname[at++] = static_cast<char>(c64toascii[*c]);
    hostname[at] = 0;
}

bool writeforbidden(const char* hostname) { return std::strpbrk(hostname, "*?:=") != nullptr; }

// A link, pipe, device or socket under the file's name is no file to LOAD, and it is not
// written through either: a link may lead out of the tree or to a pipe, and opening a pipe
// for writing waits for a reader. It counts as an existing file, replace flag or not.
bool occupied(const char* hostpath)
{
    struct stat status{};
    if (host.lstat(hostpath, &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// Create (O_EXCL) or replace (O_TRUNC) the file and bind it to the channel.
unsigned char createfile(int channel, const char* hostpath, bool replace)
{
    int fd = host.open(hostpath, O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0) {
        errtochannel15(1);
        return openfailed;
    }
    std::FILE* stream = host.fdopen(fd, "wb");
    if (!stream) {
        int error = errno;
        host.close(fd); // the created file stays on the host
        errno = error;
        errtochannel15(1);
        return openfailed;
    }
    // Unbuffered, so that every block the server acknowledges is already in the system.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    files[channel] = stream;
    channelmode[channel] = mode_file;
    errtochannel15(0);
    return createdforwriting;
}

unsigned char openforreading(int channel, const char* hostpath)
{
    std::FILE* stream = host.fopen(hostpath, "rb");
    if (!stream) {
        errtochannel15(1);
        return openfailed;
    }
    files[channel] = stream;
    channelmode[channel] = mode_file;
    errtochannel15(0);
    return openedforreading;
}

// A host file on channel 0 to 14. Returns the status byte, or -1 when 0x02 has been sent.
int openhostfile(int channel, unsigned char* name)
{
    // "@" replaces only when a drive or path part follows it: "@GAME" is a plain name.
    bool replace = name[0] == '@' && std::strchr(reinterpret_cast<char*>(name), ':') != nullptr;

    char path[hostpathsize];
    resolv_path(name, path, 0); // the search uses whatever directory resolution left
    filespec spec{};
    unsigned char state = 0;
    convertfilename(name, ',', &state, spec.name, spec.type, &spec.mode);

    if (!spec.type[0])
        std::strcpy(reinterpret_cast<char*>(spec.type), channel == 1 ? "PRG" : "*");
    char hostname[256];
    bool opened = false;
    bool found = findregularfile(path, spec, hostname, opened);
    if (!opened) {
        int error = errno;
        sendb(commandchannelopened);
        errno = error;
        errtochannel15(1);
        lfprintf("Couldn't open the directory \"%s\".\n", path);
        return -1;
    }
    if (!found)
        makehostname(spec, hostname);

    unsigned char mode = channel == 0 ? 'R' : channel == 1 ? 'W' : spec.mode;
    char hostpath[joinedpathsize];
    std::snprintf(hostpath, sizeof hostpath, "%s%s", path, hostname);
    lfprintf("Open [%d]: \"%s\": ", channel, hostpath);

    if (!spec.name[0]) {
        seterror(34, 0);
        return openfailed;
    }
    if (mode == 'W') {
        if (writeforbidden(hostname)) {
            seterror(33, 0);
            return openfailed;
        }
        if (found && !replace) {
            seterror(63, 0);
            return openfailed;
        }
        if (occupied(hostpath)) {
            seterror(63, 0);
            return openfailed;
        }
        return createfile(channel, hostpath, replace);
    }
    if (!found) {
        seterror(62, 0);
        return openfailed;
    }
    return openforreading(channel, hostpath);
}

} // namespace

void openfile(int crc)
{
    static unsigned char name[256];
    header h;
    if (receiveopenheader(crc, h, name) != headerresult::ok)
        return; // a CRC failure has been reported, a timeout needs nothing
    // Directory scans and drive commands may take longer than a byte's deadline.
    canceldeadline();

    int channel = h.channel;
    int status;
    if (channel == errorchannel) {
        channelmode[channel] = mode_command;
        lfprintf("Open [%d]: \"%s\": ", channel, reinterpret_cast<char*>(name));
        commandchannel(name);
        status = commandchannelopened;
    } else {
        // The old stream goes first, so it is closed even when the new open fails.
        if (channelmode[channel] == mode_file)
            host.fclose(files[channel]);
        channelmode[channel] = mode_closed;
        status = name[0] == '$' ? makelisting(channel, name) : openhostfile(channel, name);
        if (status < 0)
            return;
    }
    sendb(static_cast<unsigned char>(status));
}
