// Damaged disk images of every kind: a sound image with three files, changed by the input at chosen bytes (its
// BAM, its directory track, its files' track, anywhere), then entered, listed, loaded, written
// into, replaced in, copied and renamed in, scratched in and formatted, as a client would.
// Whatever the damage, the server must not crash, hang, or read or write outside the image
// (ASan, and the image's size), and the channel table and error channel must stay well formed.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "drive/dirops.h"
#include "drive/image/image.h"
#include "link/memlink.h"
#include "server/fenneld.h"
#include "tests/fuzz/checks.h"
#include "tests/fuzz/jail.h"
#include "tests/support/d64check.h"

namespace {

// The kinds the input chooses from: the 35-track D64, the same with error bytes, a 40-track
// D64 with SpeedDOS's BAM extension, a D71, a D81, and a T64 archive.
struct kind {
    const char* host;
    std::size_t geometry; // into d64::geometries; ignored for the tape
    bool errors, extension, tape;
};
constexpr kind kinds[] = {
    {"disk.d64", 0, false, false, false}, {"disk.d64", 0, true, false, false}, {"disk.d64", 1, false, true, false},
    {"disk.d71", 3, false, false, false}, {"disk.d81", 4, false, false, false}, {"disk.t64", 0, false, false, true},
};

// A blank formatted disk with three files near the directory track: F1 (3 sectors below it),
// F2 (1 sector above), S1 (2 sectors two below), each sector marked used in the BAM.
std::vector<std::uint8_t> baseimage(const kind& k)
{
    const d64::geometry& g = d64::geometries[k.geometry];
    std::vector<std::uint8_t> d(k.errors ? g.errorsize : g.size, 0);
    if (k.errors)
        for (std::size_t i = g.size; i < d.size(); ++i)
            d[i] = i % 7 == 0 ? 0x05 : 0x01; // a bad sector here and there
    auto sector = [&](int t, int sc) { return d.data() + d64::offset(g, t, sc); };
    const int dt = d64::dirtrack(g);
    const bool d81 = g.f == d64::family::d81;
    std::uint8_t* bam = sector(dt, d81 ? 1 : 0);
    if (k.extension)
        bam[0xC0] = 1; // so that the BAM's reading takes 36-40 as an extension
    for (int t = 1; t <= g.tracks; ++t) {
        d64::bamentry b = d64::bamof(g, d, t);
        if (!b.map)
            continue;
        int n = d64::sectorsper(g, t);
        *const_cast<std::uint8_t*>(b.count) = static_cast<std::uint8_t>(n);
        for (int sc = 0; sc < n; ++sc)
            const_cast<std::uint8_t*>(b.map)[sc / 8] |= static_cast<std::uint8_t>(1u << (sc % 8));
    }
    auto use = [&](int t, int sc) {
        d64::bamentry b = d64::bamof(g, d, t);
        auto* map = const_cast<std::uint8_t*>(b.map);
        *const_cast<std::uint8_t*>(b.count) = static_cast<std::uint8_t>(*b.count - 1);
        map[sc / 8] = static_cast<std::uint8_t>(map[sc / 8] & ~(1u << (sc % 8)));
    };
    std::uint8_t* header = sector(dt, 0);
    const int nameat = d81 ? 0x04 : 0x90, idat = d81 ? 0x16 : 0xA2;
    header[0] = static_cast<std::uint8_t>(dt), header[1] = static_cast<std::uint8_t>(d64::firstdir(g));
    header[2] = d81 ? 0x44 : 0x41;
    std::memset(header + nameat, 0xA0, 0x1B);
    std::memcpy(header + nameat, "FUZZ", 4);
    header[idat] = 'F', header[idat + 1] = 'Z', header[idat + 3] = d81 ? '3' : '2', header[idat + 4] = d81 ? 'D' : 'A';
    use(dt, 0);
    if (d81) {
        std::uint8_t* second = sector(40, 2);
        bam[0] = 40, bam[1] = 2, second[1] = 0xFF;
        use(40, 1), use(40, 2);
    }
    if (g.f == d64::family::d71) {
        header[3] = 0x80;
        use(53, 0);
    }
    use(dt, d64::firstdir(g));
    std::uint8_t* dir = sector(dt, d64::firstdir(g));
    dir[0] = 0, dir[1] = 0xFF;
    struct file {
        const char* name;
        std::uint8_t type;
        std::vector<std::array<int, 2>> chain;
    };
    const file files[] = {{"F1", 0x82, {{dt - 1, 0}, {dt - 1, 10}, {dt - 1, 20}}},
                          {"F2", 0x82, {{dt + 1, 0}}},
                          {"S1", 0x81, {{dt - 2, 0}, {dt - 2, 10}}}};
    int slot = 0;
    for (const auto& f : files) {
        std::uint8_t* e = dir + 32 * slot++;
        e[2] = f.type, e[3] = static_cast<std::uint8_t>(f.chain[0][0]), e[4] = static_cast<std::uint8_t>(f.chain[0][1]);
        std::memset(e + 5, 0xA0, 16);
        std::memcpy(e + 5, f.name, std::strlen(f.name));
        e[30] = static_cast<std::uint8_t>(f.chain.size());
        for (std::size_t i = 0; i < f.chain.size(); ++i) {
            std::uint8_t* data = sector(f.chain[i][0], f.chain[i][1]);
            use(f.chain[i][0], f.chain[i][1]);
            bool last = i + 1 == f.chain.size();
            data[0] = last ? 0 : static_cast<std::uint8_t>(f.chain[i + 1][0]);
            data[1] = last ? 100 : static_cast<std::uint8_t>(f.chain[i + 1][1]);
            for (int b = 2; b < 256; ++b)
                data[b] = static_cast<std::uint8_t>(b + i);
        }
    }
    return d;
}

// A tape archive of three files (F1, F2, S1), the second with the wrong end address archives
// carry, and a free record.
std::vector<std::uint8_t> basetape()
{
    std::vector<std::uint8_t> t(64 + 4 * 32, 0);
    std::memcpy(t.data(), "C64S tape image file", 20);
    t[0x20] = 1, t[0x21] = 1, t[0x22] = 4, t[0x24] = 3;
    std::memset(t.data() + 0x28, ' ', 24);
    std::memcpy(t.data() + 0x28, "FUZZ", 4);
    const char* names[] = {"F1", "F2", "S1"};
    const unsigned lengths[] = {600, 40, 300};
    for (unsigned i = 0; i < 3; ++i) {
        std::uint8_t* r = t.data() + 64 + 32 * i;
        std::size_t at = t.size();
        unsigned start = 0x0801 + 0x1000 * i, end = i == 1 ? 0xC3C6 : start + lengths[i];
        r[0] = 1, r[1] = 0x82, r[2] = static_cast<std::uint8_t>(start), r[3] = static_cast<std::uint8_t>(start >> 8);
        r[4] = static_cast<std::uint8_t>(end), r[5] = static_cast<std::uint8_t>(end >> 8);
        for (int b = 0; b < 4; ++b)
            r[8 + b] = static_cast<std::uint8_t>(at >> (8 * b));
        std::memset(r + 16, ' ', 16);
        std::memcpy(r + 16, names[i], 2);
        for (unsigned b = 0; b < lengths[i]; ++b)
            t.push_back(static_cast<std::uint8_t>(b * 7 + i));
    }
    return t;
}

using bytes = std::vector<std::uint8_t>;

bytes frame(std::uint8_t command, const bytes& body)
{
    bytes out;
    out.reserve(body.size() + 2);
    out.push_back(command);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0x00);
    return out;
}

bytes serve(const bytes& request)
{
    memlink::feed(request);
    memlink::serve(dispatch);
    return memlink::take();
}

void open(int channel, const char* name)
{
    bytes body{static_cast<std::uint8_t>(channel)};
    body.insert(body.end(), name, name + std::strlen(name));
    body.push_back(0);
    serve(frame(0x4F, body));
}

// Read to the end, bounded: a damaged chain must end, not run for ever.
void drain(int channel, unsigned length)
{
    for (int i = 0; i < 800; ++i) {
        bytes reply = serve(frame(0x52, {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(length & 0xFF),
                                         static_cast<std::uint8_t>(length >> 8)}));
        // The end, a failure, or an empty block (a channel that is not open answers so).
        if (reply.size() < 4 || reply.back() != 0x00 || (reply[1] == 0xFF && reply[2] == 0xFF))
            return;
    }
    fuzzcheck::fail("a read never ended");
}

void write(int channel, std::size_t size)
{
    bytes request = frame(0x57, {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(size & 0xFF),
                                 static_cast<std::uint8_t>(size >> 8)});
    for (std::size_t i = 0; i < size; ++i)
        request.push_back(static_cast<std::uint8_t>(i));
    request.push_back(0x00);
    serve(request);
}

void closechannel(int channel) { serve(frame(0x43, {static_cast<std::uint8_t>(channel)})); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    jail::enter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    jail::enter();
    jail::resetchannels();
    currentimage[0] = 0;
    jail::restore();

    // An input whose length is not a multiple of 4 ends with the kind of image (the D64 else).
    // Each 4 bytes before change one byte: where (16 bits), in which region (2 bits), to what:
    // the BAM's sector, the directory track, the files' tracks, anywhere.
    const kind& k = kinds[size % 4 ? data[size - 1] % std::size(kinds) : 0];
    const d64::geometry& g = d64::geometries[k.geometry];
    std::vector<std::uint8_t> image = k.tape ? basetape() : baseimage(k);
    const int dt = d64::dirtrack(g);
    for (std::size_t n = 0; n + 4 <= size; n += 4) {
        std::size_t where = data[n] | data[n + 1] << 8;
        std::size_t at = 0;
        switch (k.tape ? 3 : data[n + 2] >> 6) {
        case 0: at = static_cast<std::size_t>(d64::offset(g, dt, g.f == d64::family::d81 ? 1 : 0)) + where % 256; break;
        case 1: at = static_cast<std::size_t>(d64::offset(g, dt, 0)) + where % (static_cast<std::size_t>(d64::sectorsper(g, dt)) * 256); break;
        case 2: at = static_cast<std::size_t>(d64::offset(g, dt - 2, 0)) + where % (4 * 21 * 256); break;
        default: at = (where * 3) % image.size(); break;
        }
        image[at] = data[n + 3];
    }
    const std::size_t imagesize = image.size();
    std::string path = jail::root() + "/" + k.host;
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), out);
        std::fclose(out);
    }

    open(15, "CD:DISK");
    open(0, "$");
    drain(0, 254);
    open(2, "$");
    drain(2, 0);
    for (const char* name : {"*", "F2", "S1,S"}) {
        open(0, name);
        drain(0, 254);
        closechannel(0);
    }
    open(1, "NEW");
    write(1, 600);
    write(1, 10);
    closechannel(1);
    open(1, "@0:F1");
    write(1, 300);
    closechannel(1);
    open(15, "C:COPY=F1,S1,F2");
    open(15, "R:RENAMED=COPY");
    open(0, "RENAMED");
    drain(0, 254);
    closechannel(0);
    open(15, "S:F*");
    open(0, "$");
    drain(0, 0);
    open(15, "N:SHORT");
    open(15, "N:FRESH,ID");
    open(0, "$");
    drain(0, 0);
    open(15, "CD_");
    fuzzcheck::channeltable();

    struct stat status{};
    if (::stat(path.c_str(), &status) != 0 || static_cast<std::size_t>(status.st_size) != imagesize)
        fuzzcheck::fail("the image changed its size");
    jail::resetchannels();
    return 0;
}
