// Block commands: sectors of the disk entered, read into and written from the direct-access
// channels' buffers, and the BAM's marks, as on a 1541. The image is opened for each command
// alone. A directory that is no disk image (the host's, a tape archive) has no sectors: every
// sector asked of it is one the disk lacks (66).
#include <array>
#include <cstring>

#include "drive/directaccess.h"
#include "drive/dirops.h"
#include "drive/image/image.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr unsigned char cursorright = 0x1D; // PETSCII: a separator, as a space or a comma

// The decimal parameters after the command word ("B-R", "B-READ", "U1") or after a ':' when
// there is one; missing ones are 0. False for any other byte, a number above 255, or no number.
struct parameters {
    std::array<unsigned, 4> n{};
    unsigned count = 0;
};

bool parse(const unsigned char* text, parameters& p)
{
    const unsigned char* at = reinterpret_cast<const unsigned char*>(std::strchr(reinterpret_cast<const char*>(text), ':'));
    if (at)
        ++at;
    else if (text[0] == 'U')
        at = text + 2;
    else
        for (at = text + 2; *at >= 'A' && *at <= 'Z'; ++at) {
        }
    while (*at) {
        if (*at == ' ' || *at == ',' || *at == cursorright) {
            ++at;
            continue;
        }
        if (*at < '0' || *at > '9')
            return false;
        unsigned value = 0;
        for (; *at >= '0' && *at <= '9'; ++at)
            if ((value = value * 10 + static_cast<unsigned>(*at - '0')) > 255)
                return false;
        if (p.count < p.n.size())
            p.n[p.count] = value;
        ++p.count; // more than four are read and not used, as a drive does
    }
    return p.count > 0;
}

// The disk entered, open for this command; false with the status line set. A directory
// without sectors answers that the sector asked for is not on its disk.
bool enterdisk(bool write, unsigned track, unsigned sector, diskimage& d, bamcopy& bam)
{
    char path[hostpathsize];
    currentpath(path);
    if (!path[0] || &opsfor(path) != &imagedir) {
        seterror(dos::illegaltracksector, static_cast<int>(track), static_cast<int>(sector));
        return false;
    }
    if (write ? !openforwriting(path, d, bam) : !imageopen(path, false, d))
        return false;
    if (sectorindex(*d.kind, track, sector) < 0) {
        imageclose(d);
        seterror(dos::illegaltracksector, static_cast<int>(track), static_cast<int>(sector));
        return false;
    }
    // A SAVE in progress owns sectors its entry does not show yet: nothing changes under it.
    if (write && writeopenon(d, nullptr)) {
        imageclose(d);
        seterror(dos::writefileopen, 0);
        return false;
    }
    return true;
}

// The direct-access channel a command names, or false with 70 NO CHANNEL.
bool directchannel(unsigned channel, int& number)
{
    number = channel < nchannels ? bufferof(static_cast<int>(channel)) : -1;
    if (number < 0)
        seterror(dos::nochannel, 0);
    return number >= 0;
}

// The error bytes, read with the sector they tell of.
std::array<unsigned char, maxsectors> errorbytes;

// U1, UA, B-R: channel, drive, track, sector. B-R's reads then end at the byte the sector's
// first byte names (0: at the buffer's end); U1's deliver the whole sector from byte 0.
void blockread(const parameters& p, bool counted)
{
    unsigned channel = p.n[0], track = p.n[2], sector = p.n[3];
    int number;
    diskimage d;
    bamcopy bam;
    sectordata data;
    if (directchannel(channel, number) && enterdisk(false, track, sector, d, bam)) {
        if (getsector(d, track, sector, data.data())) {
            bool known = !d.errorbytes || readerrorbytes(d, errorbytes.data());
            bool bad = d.errorbytes && known &&
                       badsector(errorbytes[static_cast<std::size_t>(sectorindex(*d.kind, track, sector))]);
            if (known) {
                // A sector marked bad still gives what the image holds, as a drive keeps what
                // it read, with the read error.
                std::memcpy(bufferbytesof(number), data.data(), sectorsize);
                if (counted)
                    setbufferread(static_cast<int>(channel), 1, data[0] ? data[0] : 255);
                else
                    setbufferread(static_cast<int>(channel), 0, 255);
                seterror(bad ? dos::readerror : dos::ok, 0);
            }
        }
        imageclose(d);
    }
    logcommand("Block read [%u] %u/%u\n", channel, track, sector);
}

// U2, UB, B-W: channel, drive, track, sector. B-W first stores the buffer pointer less one in
// byte 0, the count a B-R of the sector reads back, in a 1541's one-byte arithmetic: at least
// 1, and 255 for a pointer that wrapped to 0 after byte 255. Its pointer then stands after the
// count, at byte 1, so the next block's data starts where this one's did; U2 leaves the buffer
// and its pointer as they are.
void blockwrite(const parameters& p, bool counted)
{
    unsigned channel = p.n[0], track = p.n[2], sector = p.n[3];
    int number;
    diskimage d;
    bamcopy bam;
    if (directchannel(channel, number) && enterdisk(true, track, sector, d, bam)) {
        unsigned char* bytes = bufferbytesof(number);
        if (counted) {
            const auto count = static_cast<unsigned>((bufferpointer(static_cast<int>(channel)) + bufferbytes - 1) % bufferbytes);
            bytes[0] = static_cast<unsigned char>(count < 2 ? 1 : count);
            setbufferpointer(static_cast<int>(channel), 1);
        }
        if (putsector(d, track, sector, bytes))
            seterror(dos::ok, 0);
        imageclose(d);
    }
    logcommand("Block write [%u] %u/%u\n", channel, track, sector);
}

// B-P: channel, position.
void blockpointer(const parameters& p)
{
    int number;
    if (directchannel(p.n[0], number)) {
        setbufferpointer(static_cast<int>(p.n[0]), p.n[1]);
        seterror(dos::ok, 0);
    }
    logcommand("Block pointer [%u] %u\n", p.n[0], p.n[1]);
}

bool bamcovers(const imagekind& kind, unsigned track)
{
    for (const auto& run : kind.bam)
        if (run.first && track >= run.first && track <= run.last)
            return true;
    return false;
}

// The next free sector after a taken one, as the drive names it with 65: higher on the same
// track, then on the tracks above that files may use; 0/0 when there is none.
sectorref nextfree(const imagekind& kind, const bamcopy& bam, unsigned track, unsigned sector)
{
    for (unsigned t = track, s = sector + 1; t <= kind.tracks; ++t, s = 0) {
        if (t != track && (reservedtrack(kind, t) || !bamcovers(kind, t)))
            continue;
        for (; s < sectorsof(kind, t); ++s)
            if (sectorfree(kind, bam, t, s))
                return {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s)};
    }
    return {0, 0};
}

// B-A and B-F: drive, track, sector. Allocating a taken sector changes nothing and answers 65
// with the next free one; freeing a free one changes nothing.
void blockmark(const parameters& p, bool allocate)
{
    unsigned track = p.n[1], sector = p.n[2];
    diskimage d;
    bamcopy bam;
    if (enterdisk(true, track, sector, d, bam)) {
        const imagekind& kind = *d.kind;
        bool free = sectorfree(kind, bam, track, sector);
        if (!bamcovers(kind, track)) {
            seterror(dos::illegaltracksector, static_cast<int>(track), static_cast<int>(sector));
        } else if (allocate && !free) {
            sectorref next = nextfree(kind, bam, track, sector);
            seterror(dos::noblock, next.track, next.sector);
        } else if (allocate == free) {
            marksector(kind, bam, track, sector, !allocate);
            if (writebam(d, bam))
                seterror(dos::ok, 0);
        } else {
            seterror(dos::ok, 0);
        }
        imageclose(d);
    }
    logcommand("Block %s %u/%u\n", allocate ? "allocate" : "free", track, sector);
}

// B-E: the server never runs drive code; the status tells the program it was not done.
void blockexecute(const parameters& p)
{
    seterror(dos::unknowncommand, 0);
    logcommand("Block execute [%u] %u/%u, not run\n", p.n[0], p.n[2], p.n[3]);
}

} // namespace

void do_block(unsigned char* text, std::size_t)
{
    // U1/UA read and U2/UB write the whole sector; B-R and B-W count bytes in byte 0.
    char letter = 0;
    bool counted = text[0] == 'B';
    if (!counted)
        letter = text[1] == '1' || text[1] == 'A' ? 'R' : 'W';
    else
        letter = static_cast<char>(text[2]);
    constexpr char letters[] = "RWPAFE";
    constexpr const char* names[] = {"read", "write", "pointer", "allocate", "free", "execute"};
    const char* which = letter ? std::strchr(letters, letter) : nullptr;
    if (!which) {
        seterror(dos::unknowncommand, 0); // B- with a letter no block command has
        return;
    }
    parameters p;
    if (!parse(text, p)) {
        seterror(dos::syntax, 0);
        logcommand("Block %s\n", names[which - letters]);
        return;
    }
    switch (letter) {
    case 'R': blockread(p, counted); break;
    case 'W': blockwrite(p, counted); break;
    case 'P': blockpointer(p); break;
    case 'A': blockmark(p, true); break;
    case 'F': blockmark(p, false); break;
    default: blockexecute(p); break;
    }
}
