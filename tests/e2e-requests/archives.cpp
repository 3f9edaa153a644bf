// ZIP and gzip archives entered as read-only directories, end to end. The archives are made by
// Python's zipfile and gzip modules, the images in them by cc1541; every file LOADed through an
// archive is compared with what cbmconvert unpacks from the image or with what Python put in,
// and a folder of a ZIP lists as the same folder unpacked on the host does.
#include <filesystem>
#include <fstream>

#include "client/listing.h"
#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000", protect = "26, WRITE PROTECT ON,000,000,000";

// Python, given the work folder: the archives of the tests from the files the test put there.
const char* const makearchives = R"(
import gzip, io, os, sys, zipfile, zlib
os.chdir(sys.argv[1])
def data(name):
    return open(name, 'rb').read()
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('x.prg', data('x.prg'))
with zipfile.ZipFile('games.zip', 'w') as z:
    z.write('disk1.d64', 'disk1.d64', zipfile.ZIP_DEFLATED)
    z.write('tape.t64', 'tape.t64', zipfile.ZIP_STORED)
    z.write('disk1.g64', 'disk2.g64', zipfile.ZIP_DEFLATED)
    z.write('arch.lnx', 'arch.lnx', zipfile.ZIP_DEFLATED)
    z.write('hello.prg', 'hello.prg', zipfile.ZIP_STORED)
    z.write('game.p00', 'game.p00', zipfile.ZIP_DEFLATED)
    z.write('book.r00', 'book.r00', zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('sub/'), b'')
    z.write('big.d81', 'sub/big.d81', zipfile.ZIP_DEFLATED)
    z.writestr('sub/gr\u00fc\u00dfe.prg', data('x.prg'), zipfile.ZIP_DEFLATED)
    z.writestr('deep/er/y.prg', data('hello.prg'), zipfile.ZIP_DEFLATED)
    z.writestr('inner.zip', inner.getvalue(), zipfile.ZIP_STORED)
    z.writestr('notes.prg.gz', gzip.compress(data('hello.prg')), zipfile.ZIP_STORED)
with open('disk.d64.gz', 'wb') as f:
    f.write(gzip.compress(data('disk1.d64')))
with open('plain.prg.gz', 'wb') as f:
    f.write(gzip.compress(data('hello.prg')))
zipfile.ZipFile('games.zip').extractall('unzipped')
)";

} // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ArchivesE2E); // the nibble and serial suites leave it out

// A ZIP holding a D64 (with a relative file), its G64, a T64, a Lynx archive, a PRG, a PC64 file,
// a folder with a D81 and a UTF-8 name,
// folders named only by their members' paths, a ZIP and a gzip; and a gzip of a D64 beside it.
TEST_P(ArchivesE2E, EnteredAsReadOnlyDirectories)
{
    const std::string intro = testbytes(254 * 30 + 17, 1), notes = testbytes(700, 2), far = testbytes(254 * 12, 3),
                      hello = testbytes(3000, 4), x = testbytes(123, 5), tapefile = testbytes(900, 6),
                      game = testbytes(2000, 7);
    ASSERT_TRUE(d64::make(s.workpath("disk1.d64"), {{"intro", "PRG", intro}, {"notes", "SEQ", notes}}, "zipped disk"));
    // A relative file of 40-byte records, added by cbmconvert.
    std::string records;
    for (int r = 0; r < 20; ++r)
        records += std::string(39, static_cast<char>('A' + r)) + static_cast<char>('0' + r % 10);
    std::ofstream(s.workpath("book.r00"), std::ios::binary) << d64::pc64rel("BOOK", 40, records);
    ASSERT_EQ(shellstatus("cbmconvert -p -D4 '" + s.workpath("disk1.d64").string() + "' '" +
                          s.workpath("book.r00").string() + "'"), 0);
    ASSERT_TRUE(d64::make(s.workpath("big.d81"), {{"far", "PRG", far}}, "big disk"));
    std::string tape(64 + 32, '\0');
    tape.replace(0, 20, "C64S tape image file");
    tape[0x20] = 1, tape[0x21] = 1, tape[0x22] = 1, tape[0x24] = 1;
    tape.replace(0x28, 24, "ZIPPED TAPE             ");
    tape[64] = 1, tape[65] = static_cast<char>(0x82), tape[66] = 0x01, tape[67] = 0x08;
    tape[68] = static_cast<char>((0x0801 + 900) & 0xFF), tape[69] = static_cast<char>((0x0801 + 900) >> 8);
    tape[72] = 96;
    tape.replace(80, 16, "TAPEFILE        ");
    tape += tapefile;
    std::string p00 = std::string("C64File\0", 8) + "GAME ONE" + std::string(8, '\0') + std::string(2, '\0') + game;
    std::ofstream(s.workpath("tape.t64"), std::ios::binary) << tape;
    std::ofstream(s.workpath("hello.prg"), std::ios::binary) << hello;
    std::ofstream(s.workpath("x.prg"), std::ios::binary) << x;
    std::ofstream(s.workpath("game.p00"), std::ios::binary) << p00;
    ASSERT_EQ(shellstatus("cc1541 -q -g '" + s.workpath("disk1.g64").string() + "' '" + s.workpath("disk1.d64").string() + "'"), 0);
    ASSERT_EQ(shellstatus("cd '" + s.workpath("").string() + "' && cbmconvert -L arch.lnx -p game.p00"), 0);
    std::ofstream(s.workpath("make.py")) << makearchives;
    ASSERT_EQ(shellstatus("python3 '" + s.workpath("make.py").string() + "' '" + s.workpath("").string() + "'"), 0);
    auto disk = d64::unpack(s.workpath("disk1.d64")), big = d64::unpack(s.workpath("big.d81"));
    ASSERT_EQ(disk.size(), 3u);
    const std::string archive = content("games.zip");

    // Every file, through the archive, as the tools unpack it or as Python put it in.
    struct load {
        const char* name;
        std::string want;
    };
    const load loads[] = {
        {"/GAMES/DISK1/:INTRO", disk["intro.prg"]},
        {"/GAMES/DISK1/:NOTES,S", disk["notes.seq"]},
        {"/GAMES/SUB/BIG/:FAR", big["far.prg"]},
        {"/GAMES/TAPE/:TAPEFILE", std::string("\x01\x08", 2) + tapefile},
        {"/GAMES/DISK2/:INTRO", disk["intro.prg"]}, // the G64 of the D64
        {"/GAMES/ARCH/:GAME ONE", game},            // a Lynx archive
        {"/GAMES/:HELLO", hello},
        {"/GAMES/:GAME ONE", game},
        {"/GAMES/INNER/:X", x},
        {"/GAMES/:NOTES.PRG", hello}, // a gzip of a file is that file
        {"/GAMES/DEEP/ER/:Y", hello},
        {"/DISK.D64/:INTRO", disk["intro.prg"]},
        {"PLAIN.PRG", hello}, // on the host too
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(l.name);
        ASSERT_EQ(open(0, l.name, false), 0x00) << statusline(false);
        EXPECT_TRUE(readall(0, 254, false) == l.want);
        ASSERT_TRUE(close(0, false));
        EXPECT_EQ(statusline(false), ok);
    }

    // A relative file's records by P, inside the image inside the archive and as a PC64 member of
    // the archive; writing one is refused.
    for (const char* book : {"/GAMES/DISK1/:BOOK", "/GAMES/:BOOK"}) {
        SCOPED_TRACE(book);
        ASSERT_EQ(open(2, book, false), 0x00);
        EXPECT_EQ(statusline(false), ok);
        for (unsigned record : {13u, 1u, 20u}) {
            ASSERT_EQ(open(15, "", false), 0x02);
            auto w = write(15, std::string("P") + static_cast<char>(96 + 2) + static_cast<char>(record) + '\0' + '\1', false);
            ASSERT_TRUE(w && w->ack == 0x00);
            auto r = read(2, 254, false);
            ASSERT_TRUE(r);
            EXPECT_EQ(text(r->data), records.substr(40 * (record - 1), 40)) << "record " << record;
            ASSERT_TRUE(close(15, false));
        }
        auto refused = write(2, "NEW RECORD", false);
        EXPECT_TRUE(refused && refused->status != 0x00);
        EXPECT_EQ(statusline(false), protect);
        ASSERT_TRUE(close(2, false));
    }

    // A folder of the archive lists as the same folder unpacked on the host: names, types,
    // marks, order and blocks. Only the header differs.
    for (const auto& [inzip, onhost] : {std::pair{"$GAMES/", "$UNZIPPED/"}, {"$GAMES/SUB/", "$UNZIPPED/SUB/"}}) {
        SCOPED_TRACE(inzip);
        ASSERT_EQ(open(0, inzip, false), 0x00);
        auto zipped = listlines(readall(0, 254, false));
        ASSERT_TRUE(close(0, false));
        ASSERT_EQ(open(0, onhost, false), 0x00);
        auto unzipped = listlines(readall(0, 254, false));
        ASSERT_TRUE(close(0, false));
        ASSERT_GT(zipped.size(), 3u);
        ASSERT_GT(unzipped.size(), 3u);
        ASSERT_EQ(unzipped[1], "0    \"..\"               DIR  "); // the host's parent: an archive lists none
        EXPECT_EQ(std::vector(zipped.begin() + 1, zipped.end() - 1), std::vector(unzipped.begin() + 2, unzipped.end() - 1));
        EXPECT_EQ(zipped.back(), "0 BLOCKS FREE.             ");
    }

    // CD through the archive and out again one step at a time; relative names inside.
    for (const char* step : {"CD:GAMES", "CD:SUB", "CD:BIG"}) {
        ASSERT_EQ(open(15, step, false), 0x02);
        ASSERT_EQ(statusline(false), ok) << step;
    }
    ASSERT_EQ(open(0, "FAR", false), 0x00);
    EXPECT_TRUE(readall(0, 254, false) == big["far.prg"]);
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(open(0, "$", false), 0x00);
    auto inside = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0], "1 {rvs on}\"BIG DISK        \" AB 2A");
    // Writes inside an image inside the archive: refused, nothing changed.
    for (const char* command : {"S:FAR", "R:NEW=FAR", "C:NEW=FAR", "N:BLANK,ID", "V", "B-A 0 1 0", "B-F 0 1 0"}) {
        ASSERT_EQ(open(15, command, false), 0x02);
        EXPECT_EQ(statusline(false), protect) << command;
    }
    EXPECT_EQ(open(1, "NEW", false), 0x06);
    EXPECT_EQ(statusline(false), protect);
    ASSERT_EQ(open(2, "#", false), 0x00);
    ASSERT_EQ(open(15, "U1 2 0 40 0", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    ASSERT_EQ(open(15, "U2 2 0 1 0", false), 0x02);
    EXPECT_EQ(statusline(false), protect);
    ASSERT_TRUE(close(2, false));
    ASSERT_EQ(open(15, "CD_", false), 0x02);
    ASSERT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "GRU\xa4" "E", false), 0x00) << "the UTF-8 name as the host folder lists it";
    EXPECT_TRUE(readall(0, 254, false) == x);
    ASSERT_TRUE(close(0, false));
    // Writes in a folder of the archive.
    for (const char* command : {"S:HELLO", "R:NEW=HELLO", "C:NEW=HELLO", "N:BLANK,ID", "V", "MD:NEW", "RD:DEEP", "L:HELLO"}) {
        ASSERT_EQ(open(15, command, false), 0x02);
        EXPECT_EQ(statusline(false), protect) << command;
    }
    for (const char* name : {"NEW", "@0:HELLO", "LOG,S,W", "REL,L,\x14"}) {
        EXPECT_EQ(open(1, name, false), 0x06) << name;
        EXPECT_EQ(statusline(false), protect) << name;
    }
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(open(15, "CD\x5f", false), 0x02);
        ASSERT_EQ(statusline(false), ok);
    }
    ASSERT_EQ(open(0, "X", false), 0x00) << "back in the host folder, where X is";
    EXPECT_TRUE(readall(0, 254, false) == x);
    ASSERT_TRUE(close(0, false));
    EXPECT_TRUE(content("games.zip") == archive) << "the archive is byte for byte as it was";

    // What was inflated is read afresh once the archive changes on the host: another content of
    // the same size, then another size.
    int changes = 0;
    for (const char* v : {"first", "again", "longer"}) {
        ASSERT_EQ(shellstatus("cd '" + s.workpath("").string() + "' && python3 -c \"import os, zipfile, time; "
                              "z = zipfile.ZipFile('change.zip', 'w', zipfile.ZIP_DEFLATED); z.writestr('v.prg', '" +
                              std::string(v) + "'); z.close(); t = time.time() + " + std::to_string(10 * ++changes) +
                              "; os.utime('change.zip', (t, t))\""), 0);
        ASSERT_EQ(open(0, "/CHANGE/:V", false), 0x00) << v;
        EXPECT_EQ(readall(0, 254, false), v);
        ASSERT_TRUE(close(0, false));
    }
}

} // namespace e2erequests

namespace e2erequests {

namespace {

// Python: damaged and hostile archives, each from one that zipfile wrote (a.prg deflated, b.prg
// stored), changed in one place; and a member that inflates to 1 GiB, its deflate stream made of
// one flushed block of zeros repeated.
const char* const makehostile = R"(
import os, struct, sys, zipfile, zlib
os.chdir(sys.argv[1])
a = bytes((i * 7 + i // 300) & 0xFF for i in range(5000))
with zipfile.ZipFile('base.zip', 'w') as z:
    z.writestr('a.prg', a, zipfile.ZIP_DEFLATED)
    z.writestr('b.prg', b'stored bytes', zipfile.ZIP_STORED)
base = open('base.zip', 'rb').read()
end = len(base) - 22
cd = struct.unpack_from('<I', base, end + 16)[0]
def changed(name, at, fmt, value):
    b = bytearray(base)
    struct.pack_into(fmt, b, at, value)
    open(name, 'wb').write(b)
def field(fmt, at):
    return struct.unpack_from(fmt, base, at)[0]
open('cut.zip', 'wb').write(base[:len(base) * 3 // 5])
changed('cdoffset.zip', end + 16, '<I', cd + 7)
changed('cdsize.zip', end + 12, '<I', field('<I', end + 12) + 1000)
changed('localat.zip', cd + 42, '<I', len(base) + 100)
changed('packed.zip', cd + 20, '<I', len(base) + 100)
changed('shortsize.zip', cd + 24, '<I', 1000)
changed('bigsize.zip', cd + 24, '<I', 1 << 30)
b = bytearray(base)
for at in (cd + 16, 14):
    struct.pack_into('<I', b, at, (field('<I', cd + 16) + 1) & 0xFFFFFFFF)
open('crc.zip', 'wb').write(b)
changed('encrypted.zip', cd + 8, '<H', field('<H', cd + 8) | 1)
changed('method12.zip', cd + 10, '<H', 12)
changed('zip64member.zip', cd + 24, '<I', 0xFFFFFFFF)
b = bytearray(base)
struct.pack_into('<HH', b, end + 8, 0xFFFF, 0xFFFF)
open('zip64end.zip', 'wb').write(b)
# 1 GiB of zeros: a first block, the same flushed block 1022 times, a last one.
c = zlib.compressobj(9, zlib.DEFLATED, -15)
mib = bytes(1 << 20)
first = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
block = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
stream = first + block * 1022 + c.compress(mib) + c.flush()
crc = 0
for i in range(1024):
    crc = zlib.crc32(mib, crc)
def bomb(name, size):
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(stream), size, 5, 0) + b'z.prg'
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(stream), size,
                          5, 0, 0, 0, 0, 0, 0) + b'z.prg'
    body = local + stream
    tail = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(body), 0)
    open(name, 'wb').write(body + central + tail)
bomb('bomb.zip', 1 << 30)
bomb('liar.zip', 5000)
)";

} // namespace

// A table of damaged and hostile archives: each answers its status and is logged, nothing is
// inflated past the bound, and the server goes on serving.
TEST_P(ArchivesE2E, DamagedAndHostileArchivesAnswerTheirStatus)
{
    std::ofstream(s.workpath("make.py")) << makehostile;
    ASSERT_EQ(shellstatus("python3 '" + s.workpath("make.py").string() + "' '" + s.workpath("").string() + "'"), 0);
    const std::string good = testbytes(300, 9);
    std::ofstream(s.workpath("good.prg"), std::ios::binary) << good;
    const std::string damaged = "20, READ ERROR,000,000,000", crc = "23, READ ERROR,000,000,000",
                      mismatch = "64, FILE TYPE MISMATCH,000,000,000", large = "52, FILE TOO LARGE,000,000,000";
    struct hostile {
        const char* archive;
        const char* open; // a listing of it, or a LOAD from it
        std::string status;
    };
    const hostile table[] = {
        {"cut.zip", "$CUT/", damaged},
        {"cdoffset.zip", "$CDOFFSET/", damaged},
        {"cdsize.zip", "$CDSIZE/", damaged},
        {"localat.zip", "/LOCALAT/:A", damaged},
        {"packed.zip", "/PACKED/:A", damaged},
        {"shortsize.zip", "/SHORTSIZE/:A", damaged},
        {"bigsize.zip", "/BIGSIZE/:A", large},
        {"crc.zip", "/CRC/:A", crc},
        {"encrypted.zip", "/ENCRYPTED/:A", mismatch},
        {"method12.zip", "/METHOD12/:A", mismatch},
        {"zip64member.zip", "/ZIP64MEMBER/:A", large},
        {"zip64end.zip", "$ZIP64END/", large},
        {"bomb.zip", "/BOMB/:Z", large},
        {"liar.zip", "/LIAR/:Z", damaged},
    };
    for (const auto& h : table) {
        SCOPED_TRACE(h.archive);
        const std::string before = content(h.archive);
        auto opened = open(0, h.open, false);
        ASSERT_TRUE(opened);
        EXPECT_NE(*opened, 0x00);
        EXPECT_EQ(statusline(false), h.status);
        close(0, false);
        EXPECT_TRUE(content(h.archive) == before);
        // The good member of an archive damaged only in another stays readable, and the host
        // folder is served as before.
        ASSERT_EQ(open(0, "GOOD", false), 0x00);
        EXPECT_TRUE(readall(0, 254, false) == good);
        ASSERT_TRUE(close(0, false));
    }
    ASSERT_EQ(open(0, "/CRC/:B", false), 0x00);
    EXPECT_EQ(readall(0, 254, false), "stored bytes");
    ASSERT_TRUE(close(0, false));
    const std::string log = s.log();
    for (const char* why : {"is damaged", "does not match its CRC-32", "is encrypted", "needs ZIP64", "inflates past"})
        EXPECT_NE(log.find(why), std::string::npos) << why;
}

} // namespace e2erequests
