// The open request: bind a channel to a file, a listing or the command channel.
#include <cstring>

#include "drive/dirops.h"
#include "drive/image.h"
#include "link/link.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"

namespace {

constexpr unsigned char commandchannelopened = 0x02;

// A file on channel 0 to 14, in whatever kind of directory its path leads to. Returns the
// status byte, or -1 when 0x02 has been sent.
int openchannelfile(int channel, unsigned char* name)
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
        else if (channelmode[channel] == mode_image)
            imagechannelclose(channel);
        channelmode[channel] = mode_closed;
        status = name[0] == '$' ? makelisting(channel, name) : openchannelfile(channel, name);
        if (status < 0)
            return;
    }
    sendb(static_cast<unsigned char>(status));
}
