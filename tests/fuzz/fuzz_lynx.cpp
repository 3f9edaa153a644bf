// The Lynx reader on any bytes, into a table of exactly the room it is given. Whatever the
// directory claims, every file it reads lies inside the archive, its type is one a directory
// has, and an archive read without fault holds no file cut short.
#include <array>
#include <cstdint>

#include "drive/archive/lynx.h"
#include "tests/fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input's last byte, when there is one, also sets the table's room (1 to 16 files).
    static std::array<lynxfile, 16> files;
    std::size_t room = size ? 1 + data[size - 1] % files.size() : files.size();
    unsigned count = 0;
    lynxstatus status = lynxread({data, size}, size, std::span(files).first(room), count);
    if (count > room)
        fuzzcheck::fail("more files than the table holds");
    if (status == lynxstatus::notlynx && count != 0)
        fuzzcheck::fail("files read from no directory");
    bool cut = false;
    for (unsigned i = 0; i < count; ++i) {
        const lynxfile& f = files[i];
        if (f.offset > size || f.length > size - f.offset)
            fuzzcheck::fail("a file past the archive's end");
        if (f.type > 4 || (f.type != 4 && f.recordlength != 0))
            fuzzcheck::fail("a type no directory has");
        cut = cut || f.cut;
    }
    if (status == lynxstatus::ok && cut)
        fuzzcheck::fail("a cut file in an archive read whole");
    return 0;
}
