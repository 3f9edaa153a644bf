// The open request: bind a channel to a file, a listing or the command channel.
#include <cstring>

#include "drive/channelkinds.h"
#include "drive/directaccess.h"
#include "drive/dirops.h"
#include "link/link.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"
#include "state/status.h"

namespace {

// "NAME,L," and a record-length byte at the end of the name: a relative file. The byte may be
// any value, ',', ':', '/', '=' and '*' among them, so it is taken off before path resolution
// and the split can read it as part of the name; a length byte of 0x00 ended the name, leaving
// ",L," alone.
void takerelative(unsigned char* name, filespec& spec)
{
    std::size_t length = std::strlen(reinterpret_cast<char*>(name));
    auto marks = [&](std::size_t at) { return name[at] == ',' && name[at + 1] == 'L' && name[at + 2] == ','; };
    if (length >= 4 && marks(length - 4)) {
        spec.relative = true;
        spec.recordlength = name[length - 1];
        name[length - 4] = 0;
    } else if (length >= 3 && marks(length - 3)) {
        spec.relative = true;
        name[length - 3] = 0;
    }
}

// A file on channel 0 to 14, in whatever kind of directory its path leads to.
openresult openchannelfile(int channel, unsigned char* name)
{
    filespec spec{};
    takerelative(name, spec); // first: the length byte may be a ':'
    // "@" replaces only when a drive or path part follows it: "@GAME" is a plain name.
    bool replace = name[0] == '@' && std::strchr(reinterpret_cast<char*>(name), ':') != nullptr;

    char path[hostpathsize];
    resolv_path(name, path, 0); // the search uses whatever directory resolution left
    unsigned char state = 0;
    convertfilename(name, ',', &state, spec.name, spec.type, &spec.mode);

    if (!spec.type[0])
        std::strcpy(reinterpret_cast<char*>(spec.type), channel == 1 && !spec.relative ? "PRG" : "*");
    spec.mode = channel == 0 ? 'R' : channel == 1 ? 'W' : spec.mode;
    return opsfor(path).open(channel, path, spec, replace);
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
    if (channel == errorchannel) {
        bindcommandchannel();
        lfprintf("Open [%d]: \"%s\": ", channel, reinterpret_cast<char*>(name));
        commandchannel(name, std::strlen(reinterpret_cast<char*>(name)));
        sendb(openreply::command);
        return;
    }
    // The old file goes first, so it is closed even when the new open fails; a SAVE the client
    // never closed is left as a cut leaves it.
    cutchannel(channel);
    channelmode[channel] = &closedchannel;
    openresult r = name[0] == '$'              ? makelisting(channel, name)
                   : directname(channel, name) ? opendirect(channel, name)
                                               : openchannelfile(channel, name);
    sendb(r.status);
    // A directory that could not be opened is answered at once, and only then told of.
    if (r.unopened)
        lfprintf("Couldn't open the directory \"%s\".\n", r.unopened);
}
