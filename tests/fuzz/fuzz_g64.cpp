// The G64 decoder on any bytes. It must read nothing outside the input and write nothing
// outside its buffer (ASan: the buffer is exactly the documented size), end at once whatever the
// tables claim, and what it tells must hold together: a decoded disk of 35, 40 or 42 tracks, its
// size theirs with error bytes, each error byte one a 1541 gives, as many bad as it counts.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "drive/archive/g64.h"
#include "tests/fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::vector<unsigned char> out(g64decodedmax);
    g64result r = g64decode({data, size}, out.data());
    if (r.status != g64status::ok)
        return 0;
    struct geometry {
        unsigned tracks, sectors;
    };
    const geometry geometries[] = {{35, 683}, {40, 768}, {42, 802}};
    const geometry* g = std::find_if(std::begin(geometries), std::end(geometries),
                                     [&](const geometry& x) { return x.tracks == r.tracks; });
    if (g == std::end(geometries))
        fuzzcheck::fail("a track count no D64 has");
    if (r.size != g->sectors * 257u)
        fuzzcheck::fail("a size that is not the sectors and their error bytes");
    unsigned bad = 0;
    for (unsigned i = 0; i < g->sectors; ++i) {
        unsigned char e = out[g->sectors * 256u + i];
        if (e != 1 && e != 2 && e != 3 && e != 4 && e != 5 && e != 6 && e != 9)
            fuzzcheck::fail("an error byte no read gives");
        bad += e != 1;
    }
    if (bad != r.badsectors)
        fuzzcheck::fail("the bad sectors miscounted");
    return 0;
}
