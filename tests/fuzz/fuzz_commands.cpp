// The drive command interpreter on any command text, against a fresh copy of the fixture tree
// behind the confining seam: MD, RD, S and CD act on that tree only. Each text runs twice: in
// the tree's root, where a P finds a relative file open on channel 2 (read and written after
// it), and inside the fixture's disk image with a direct-access buffer open on channel 2, where
// the block and memory commands reach sectors and buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "drive/channelkinds.h"
#include "drive/directaccess.h"
#include "drive/dirops.h"
#include "drive/drive.h"
#include "drive/relfile.h"
#include "state/channels.h"
#include "state/status.h"
#include "tests/fuzz/checks.h"
#include "tests/fuzz/jail.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    jail::enter();
    return 0;
}

namespace {

constexpr int filechannel = 2; // the relative file, or the buffer

// An M-R puts its bytes where the status line stands: as many as it asked for, read once,
// and then the status line comes back.
void memoryreadanswered(const std::vector<unsigned char>& text)
{
    std::size_t length = text.size() - 1;
    if (length < 3 || text[0] != 'M' || text[1] != '-' || text[2] != 'R')
        return;
    std::size_t count = length > 5 ? (text[5] ? text[5] : 256) : 1;
    if (buffbytes[errorchannel] != count || buffp[errorchannel] != 0)
        fuzzcheck::fail("M-R: the bytes asked for");
    bindcommandchannel();
    const unsigned char* bytes = nullptr;
    unsigned char status = 0;
    if (commandchannelkind.read(errorchannel, 300, bytes, status) != count)
        fuzzcheck::fail("M-R: one read delivers the bytes");
    commandchannelkind.readanswered(errorchannel);
}

// Wherever a P left the relative file: a read gives no more than the rest of one record, a
// write is taken or refused whole.
void relativefileafter()
{
    if (channelmode[filechannel] != &relfilechannel)
        return;
    const unsigned char* bytes = nullptr;
    unsigned char status = 0;
    std::size_t count = relfilechannel.read(filechannel, 0, bytes, status);
    if (count > 7 || (count && status != readreply::endpassed))
        fuzzcheck::fail("a read past one record");
    relfilechannel.readanswered(filechannel);
    const unsigned char record[] = {'A', 'B', 'C'};
    relfilechannel.write(filechannel, record, sizeof record);
    fuzzcheck::channeltable();
}

void runonce(const std::vector<unsigned char>& input)
{
    std::vector<unsigned char> text = input; // the interpreter changes it in place
    commandchannel(text.data(), text.size() - 1);
    memoryreadanswered(input);
    fuzzcheck::channeltable();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    jail::enter();
    jail::resetchannels();
    jail::restore();
    // At most 255 bytes and a terminator, as the open and write requests hand it over.
    std::vector<unsigned char> text(data, data + std::min<std::size_t>(size, 255));
    text.push_back(0);
    if (text[0] == 'P') {
        filespec spec{};
        std::strcpy(reinterpret_cast<char*>(spec.name), "REL");
        std::strcpy(reinterpret_cast<char*>(spec.type), "*");
        spec.relative = true;
        spec.recordlength = 7;
        if (hostdir.open(filechannel, "", spec, false).status != openreply::created)
            fuzzcheck::fail("relative file not created");
    }
    runonce(text);
    relativefileafter();

    jail::resetchannels();
    jail::restore();
    unsigned char enter[] = "CD:DISK", direct[] = "#";
    commandchannel(enter, sizeof enter - 1);
    if (buffer[errorchannel][0] != '0' || buffer[errorchannel][1] != '0' || !currentimage[0])
        fuzzcheck::fail("the fixture's disk entered");
    if (opendirect(filechannel, direct).status != 0x00)
        fuzzcheck::fail("a buffer on channel 2 inside the disk");
    runonce(text);
    return 0;
}
