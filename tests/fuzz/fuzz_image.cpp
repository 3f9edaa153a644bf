// Damaged disk images: a sound D64 with three files, changed by the input at chosen bytes (its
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
#include "drive/image.h"
#include "link/memlink.h"
#include "server/fenneld.h"
#include "tests/fuzz/checks.h"
#include "tests/fuzz/jail.h"

namespace {

constexpr std::size_t imagesize = 174848;

int sectorsper(int track) { return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17; }

std::size_t offset(int track, int sector)
{
    std::size_t index = 0;
    for (int t = 1; t < track; ++t)
        index += static_cast<std::size_t>(sectorsper(t));
    return (index + static_cast<std::size_t>(sector)) * 256;
}

// A blank formatted disk with three files: F1 (3 sectors on track 17), F2 (1 sector on 19),
// S1 (2 sectors on 16), each sector marked used in the BAM.
std::vector<std::uint8_t> baseimage()
{
    std::vector<std::uint8_t> d(imagesize, 0);
    std::uint8_t* bam = d.data() + offset(18, 0);
    bam[0] = 18, bam[1] = 1, bam[2] = 0x41;
    for (int t = 1; t <= 35; ++t) {
        int n = sectorsper(t);
        std::uint32_t bits = (1u << n) - 1;
        bam[4 * t] = static_cast<std::uint8_t>(n);
        for (int i = 0; i < 3; ++i)
            bam[4 * t + 1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    std::memset(bam + 0x90, 0xA0, 0x1B);
    std::memcpy(bam + 0x90, "FUZZ", 4);
    bam[0xA2] = 'F', bam[0xA3] = 'Z', bam[0xA5] = '2', bam[0xA6] = 'A';
    auto use = [&](int t, int s) {
        bam[4 * t] = static_cast<std::uint8_t>(bam[4 * t] - 1);
        bam[4 * t + 1 + s / 8] = static_cast<std::uint8_t>(bam[4 * t + 1 + s / 8] & ~(1u << (s % 8)));
    };
    use(18, 0), use(18, 1);
    std::uint8_t* dir = d.data() + offset(18, 1);
    dir[0] = 0, dir[1] = 0xFF;
    struct file {
        const char* name;
        std::uint8_t type;
        std::vector<std::array<int, 2>> chain;
    };
    const file files[] = {{"F1", 0x82, {{17, 0}, {17, 10}, {17, 20}}}, {"F2", 0x82, {{19, 0}}}, {"S1", 0x81, {{16, 0}, {16, 10}}}};
    int slot = 0;
    for (const auto& f : files) {
        std::uint8_t* e = dir + 32 * slot++;
        e[2] = f.type, e[3] = static_cast<std::uint8_t>(f.chain[0][0]), e[4] = static_cast<std::uint8_t>(f.chain[0][1]);
        std::memset(e + 5, 0xA0, 16);
        std::memcpy(e + 5, f.name, std::strlen(f.name));
        e[30] = static_cast<std::uint8_t>(f.chain.size());
        for (std::size_t i = 0; i < f.chain.size(); ++i) {
            std::uint8_t* sector = d.data() + offset(f.chain[i][0], f.chain[i][1]);
            use(f.chain[i][0], f.chain[i][1]);
            bool last = i + 1 == f.chain.size();
            sector[0] = last ? 0 : static_cast<std::uint8_t>(f.chain[i + 1][0]);
            sector[1] = last ? 100 : static_cast<std::uint8_t>(f.chain[i + 1][1]);
            for (int b = 2; b < 256; ++b)
                sector[b] = static_cast<std::uint8_t>(b + i);
        }
    }
    return d;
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

void close(int channel) { serve(frame(0x43, {static_cast<std::uint8_t>(channel)})); }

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

    // Each 4 bytes of input change one byte: where (16 bits), in which region (2 bits), to what.
    std::vector<std::uint8_t> image = baseimage();
    for (std::size_t k = 0; k + 4 <= size; k += 4) {
        std::size_t where = data[k] | data[k + 1] << 8;
        std::size_t at = 0;
        switch (data[k + 2] >> 6) {
        case 0: at = offset(18, 0) + where % 256; break;
        case 1: at = offset(18, 0) + where % (19 * 256); break;
        case 2: at = offset(16, 0) + where % (4 * 21 * 256); break;
        default: at = (where * 3) % imagesize; break;
        }
        image[at] = data[k + 3];
    }
    std::string path = jail::root() + "/disk.d64";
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
        close(0);
    }
    open(1, "NEW");
    write(1, 600);
    write(1, 10);
    close(1);
    open(1, "@0:F1");
    write(1, 300);
    close(1);
    open(15, "C:COPY=F1,S1,F2");
    open(15, "R:RENAMED=COPY");
    open(0, "RENAMED");
    drain(0, 254);
    close(0);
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
