// Relative files inside D64, D71 and D81 images, through the drive's own open and channel:
// files made by cbmconvert from PC64 files (and, for the D81, where cbmconvert writes none, by
// the tests' own writer) read record by record as the PC64 file says; files the drive writes
// unpack through cbmconvert to the same records and record length; the tests' checker passes
// every image after every request; damaged side sectors answer an error.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/dirops.h"
#include "drive/drive.h"
#include "state/channels.h"
#include "tests/support/d64check.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;

struct relfile {
    std::string name;
    int recordlength;
    std::string records; // the PC64 file's bytes after its header
};

// Records that tell themselves apart: the record's number, then bytes of its own, and in
// some a run of 0x00 inside and at the end (the read stops at the last byte that is not 0x00).
std::string records(int recordlength, int count)
{
    std::string out;
    for (int r = 1; r <= count; ++r) {
        std::string rec(static_cast<std::size_t>(recordlength), '\0');
        int used = r % 3 == 0 ? recordlength : 1 + (r * 7) % recordlength;
        for (int i = 0; i < used; ++i)
            rec[static_cast<std::size_t>(i)] = static_cast<char>(i % 5 == 4 ? 0 : (r * 31 + i) % 255 + 1);
        rec[static_cast<std::size_t>(used - 1)] = static_cast<char>(r % 250 + 1);
        out += rec;
    }
    return out;
}

// What a read of a record delivers: up to its last byte that is not 0x00, at least one byte.
std::string delivered(const std::string& rec)
{
    std::size_t end = rec.size();
    while (end > 1 && rec[end - 1] == '\0')
        --end;
    return rec.substr(0, end);
}

std::string empty(int recordlength)
{
    std::string rec(static_cast<std::size_t>(recordlength), '\0');
    rec[0] = static_cast<char>(0xFF);
    return rec;
}

std::string code(const std::string& line) { return line.substr(0, 2); }

class RelImage : public HostTree {
protected:
    std::string kind = "d64";
    bool onhost = false; // open in the host directory (PC64 files) instead of the image
    std::string imagename() const { return "disk." + kind; }
    fs::path image() const { return fs::path(top) / imagename(); }
    std::string path() const { return imagename() + "/"; }

    // A blank image as cc1541 makes it (a D71's side-2 counts where a 1571 keeps them) with the
    // files: packed by cbmconvert from PC64 files, or on a D81 by the tests' writer.
    void make(const std::vector<relfile>& files, const std::vector<d64::file>& others = {})
    {
        for (const char* other : {"d64", "d71", "d81"})
            fs::remove(fs::path(top) / ("disk." + std::string(other)));
        ASSERT_TRUE(d64::make(image(), others));
        d64::image d = d64::readfile(image());
        if (kind == "d71")
            d64::to1571(d);
        for (const auto& f : files) {
            if (kind == "d81") {
                ASSERT_TRUE(d64::addrel(d, f.name, f.recordlength, f.records));
            }
        }
        d64::writefile(image(), d);
        for (const auto& f : files) {
            if (kind == "d81")
                continue;
            fs::path pc64 = fs::path(top) / (f.name + ".r00");
            std::ofstream(pc64, std::ios::binary) << d64::pc64rel(f.name, f.recordlength, f.records);
            std::string command = "cbmconvert -p -" + std::string(kind == "d71" ? "D7" : "D4") + " '" +
                                  image().string() + "' '" + pc64.string() + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            fs::remove(pc64);
        }
        sound();
    }

    void sound(bool afterfault = false)
    {
        auto faults = d64::check(d64::readfile(image()), afterfault);
        EXPECT_TRUE(faults.empty()) << d64::joined(faults);
    }

    std::string statusline() { return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]}; }

    // Open a channel as the drive's open does after it has parsed "NAME,L," and the length.
    std::string open(int channel, const std::string& name, unsigned recordlength = 0, bool relative = true)
    {
        filespec spec{};
        std::memcpy(spec.name, name.data(), std::min<std::size_t>(name.size(), 16));
        spec.type[0] = '*';
        spec.mode = 'R';
        spec.relative = relative;
        spec.recordlength = recordlength;
        std::string p = onhost ? "" : path();
        openresult r = opsfor(p.c_str()).open(channel, p.c_str(), spec, false);
        (void)r;
        return code(statusline());
    }
    std::string position(int channel, unsigned record, unsigned at = 0)
    {
        channelmode[channel]->position(channel, record, at);
        return code(statusline());
    }
    // One record as a read request takes it: until the reply ends short or exactly.
    std::string readrecord(int channel, std::uint16_t length = 0)
    {
        std::string out;
        for (int guard = 0; guard < 300; ++guard) {
            const unsigned char* data = nullptr;
            unsigned char status = 0;
            std::size_t n = channelmode[channel]->read(channel, length, data, status);
            out.append(reinterpret_cast<const char*>(data), n);
            channelmode[channel]->readanswered(channel);
            if (status != 0x00)
                break;
        }
        return out;
    }
    bool write(int channel, const std::string& bytes)
    {
        bool ok = channelmode[channel]->write(channel, reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size());
        channelmode[channel]->writeanswered(channel);
        return ok;
    }
    void close(int channel)
    {
        channelmode[channel]->close(channel);
        channelmode[channel] = &closedchannel;
    }

    void TearDown() override
    {
        currentimage[0] = 0; // the drive leaves the image with the test
        HostTree::TearDown();
    }

    std::string run(const std::string& command)
    {
        unsigned char text[256] = {};
        std::memcpy(text, command.data(), command.size());
        commandchannel(text, command.size());
        return code(statusline());
    }

    // The relative files cbmconvert unpacks: name to (record length, records).
    std::map<std::string, std::pair<int, std::string>> unpacked()
    {
        std::map<std::string, std::pair<int, std::string>> out;
        for (const auto& [name, bytes] : d64::unpack(image(), "-P -d"))
            if (bytes.size() >= 26 && bytes.compare(0, 7, "C64File") == 0 && bytes[25] != 0)
                out[name] = {static_cast<unsigned char>(bytes[25]), bytes.substr(26)};
        return out;
    }
};

const char* const kinds[] = {"d64", "d71", "d81"};

TEST_F(RelImage, RecordsReadAsThePc64FileSays)
{
    struct row {
        int recordlength, count;
    };
    // One byte records; records spanning sectors; one per sector; past 120 data sectors (a
    // second side sector).
    const row rows[] = {{1, 300}, {50, 140}, {127, 9}, {254, 130}, {100, 400}};
    for (const char* k : kinds) {
        kind = k;
        for (const auto& r : rows) {
            SCOPED_TRACE(kind + " record length " + std::to_string(r.recordlength));
            std::string bytes = records(r.recordlength, r.count);
            make({{"ADDR", r.recordlength, bytes}});
            ASSERT_EQ(open(2, "ADDR", static_cast<unsigned>(r.recordlength)), "00") << statusline();
            for (int rec = 1; rec <= r.count; ++rec) {
                ASSERT_EQ(position(2, static_cast<unsigned>(rec)), "00") << rec;
                std::string want = delivered(bytes.substr(static_cast<std::size_t>((rec - 1) * r.recordlength),
                                                          static_cast<std::size_t>(r.recordlength)));
                ASSERT_EQ(readrecord(2), want) << "record " << rec;
            }
            EXPECT_EQ(position(2, static_cast<unsigned>(r.count + 1)), "50");
            close(2);
            // By its name alone, and the records follow one another without P.
            ASSERT_EQ(open(3, "ADDR", 0, false), "00") << statusline();
            for (int rec = 1; rec <= std::min(r.count, 5); ++rec)
                EXPECT_EQ(readrecord(3), delivered(bytes.substr(static_cast<std::size_t>((rec - 1) * r.recordlength),
                                                                static_cast<std::size_t>(r.recordlength))));
            close(3);
            sound();
        }
    }
}

TEST_F(RelImage, WrittenRecordsUnpackThroughCbmconvert)
{
    for (const char* k : kinds) {
        kind = k;
        SCOPED_TRACE(kind);
        make({}, {{"prog", "PRG", std::string(3000, 'p')}});
        const unsigned length = 60;
        ASSERT_EQ(open(2, "DATA", length), "00") << statusline();
        close(2);
        sound();
        // Written out of order, past the end (the file grows), and one record twice.
        const std::vector<std::pair<unsigned, std::string>> writes = {
            {1, "FIRST"}, {9, "NINE"}, {5, std::string(60, 'x')}, {300, "LAST"}, {9, "NINE AGAIN"}};
        std::map<unsigned, std::string> want;
        ASSERT_EQ(open(2, "DATA", length), "00");
        for (const auto& [rec, text] : writes) {
            position(2, rec);
            ASSERT_TRUE(write(2, text)) << statusline();
            std::string stored = text;
            stored.resize(length, '\0');
            want[rec] = stored;
            sound();
        }
        close(2);
        sound();
        auto files = unpacked();
        ASSERT_EQ(files.size(), 1u);
        auto [recordlength, bytes] = files.begin()->second;
        EXPECT_EQ(recordlength, static_cast<int>(length));
        // Records up to the end of the last sector the drive took, every one not written empty.
        std::size_t sectors = (300 * length + 253) / 254;
        ASSERT_EQ(bytes.size(), sectors * 254 / length * length);
        for (std::size_t rec = 1; rec <= bytes.size() / length; ++rec) {
            std::string got = bytes.substr((rec - 1) * length, length);
            EXPECT_EQ(got, want.count(static_cast<unsigned>(rec)) ? want[static_cast<unsigned>(rec)] : empty(length))
                << "record " << rec;
        }
        // The other file is as it was.
        EXPECT_EQ(d64::unpack(image()).at("prog.prg"), std::string(3000, 'p'));
    }
}

TEST_F(RelImage, PositionReadAndWriteCases)
{
    const int length = 100; // records 3, 6, ... span two sectors
    std::string bytes = records(length, 20);
    auto rec = [&](int n) { return bytes.substr(static_cast<std::size_t>((n - 1) * length), length); };
    struct row {
        const char* what;
        unsigned record, at;
        const char* write; // nullptr: read
        const char* status;
        std::string reads; // what a read then delivers (after the write: of the same record)
    };
    const std::string spanning = delivered(rec(3));
    const row rows[] = {
        {"record spanning two sectors", 3, 0, nullptr, "00", spanning},
        {"from a byte inside it", 3, 60, nullptr, "00", spanning.substr(59)},
        {"record 0 counts as 1", 0, 0, nullptr, "00", delivered(rec(1))},
        {"the last record", 20, 0, nullptr, "00", delivered(rec(20))},
        {"past the last", 21, 0, nullptr, "50", ""},
        {"position past the record length", 4, 101, nullptr, "51", delivered(rec(4))},
        {"a write across the sector boundary", 3, 0, "NEW", "00", "NEW"},
        {"a write inside", 6, 51, "MID", "00", rec(6).substr(0, 50) + "MID"},
    };
    make({{"ADDR", length, bytes}});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(open(2, "ADDR", length), "00");
        EXPECT_EQ(position(2, r.record, r.at), r.status);
        if (r.write) {
            ASSERT_TRUE(write(2, r.write));
            position(2, r.record);
        }
        EXPECT_EQ(readrecord(2), r.reads);
        close(2);
        sound();
    }
    // Overflow: what does not fit is dropped with 51, the record keeps what fits.
    ASSERT_EQ(open(2, "ADDR", length), "00");
    position(2, 7, 91);
    EXPECT_TRUE(write(2, std::string(20, 'o')));
    EXPECT_EQ(code(statusline()), "51");
    position(2, 7);
    EXPECT_EQ(readrecord(2), rec(7).substr(0, 90) + std::string(10, 'o'));
    close(2);
    sound();
}

TEST_F(RelImage, ExtensionAcrossSideSectorsUpToTheLimit)
{
    struct row {
        const char* kind;
        unsigned last; // records of 254 bytes that fit: one a data sector
        unsigned datasectors; // the data sectors the file holds then
    };
    // The 1541's disk is full before 720 data sectors (664 blocks with 6 side sectors), the
    // 1571's holds the 720 of six side sectors; past it, 52 and the file as it was.
    const row rows[] = {{"d64", 658, 658}, {"d71", 720, 720}};
    for (const auto& r : rows) {
        kind = r.kind;
        SCOPED_TRACE(kind);
        make({});
        ASSERT_EQ(open(2, "BIG", 254), "00");
        // Across the first side-sector boundary, then in steps to the end.
        for (unsigned rec : {119u, 120u, 121u, 122u, 400u, r.last}) {
            position(2, rec);
            ASSERT_TRUE(write(2, "R" + std::to_string(rec))) << rec << " " << statusline();
            sound();
        }
        d64::image before = d64::readfile(image());
        position(2, r.last + 1);
        EXPECT_FALSE(write(2, "TOO FAR"));
        EXPECT_EQ(code(statusline()), "52");
        EXPECT_TRUE(d64::readfile(image()) == before) << "the refused write changed the image";
        position(2, 121);
        EXPECT_EQ(readrecord(2), "R121");
        position(2, r.last);
        EXPECT_EQ(readrecord(2), "R" + std::to_string(r.last));
        close(2);
        sound();
        auto entries = d64::entries(d64::readfile(image()));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].blocks, static_cast<int>(r.datasectors + (r.datasectors + 119) / 120));
        auto files = unpacked();
        ASSERT_EQ(files.size(), 1u);
        const std::string& unpackedrecords = files.begin()->second.second;
        EXPECT_EQ(unpackedrecords.size(), r.datasectors * 254u);
        for (unsigned rec = 1; rec <= r.datasectors && unpackedrecords.size() == r.datasectors * 254u; ++rec) {
            std::string want = std::set<unsigned>{119, 120, 121, 122, 400, r.last}.count(rec)
                                   ? "R" + std::to_string(rec)
                                   : std::string(1, static_cast<char>(0xFF));
            want.resize(254, '\0');
            ASSERT_EQ(unpackedrecords.substr((rec - 1) * 254, 254), want) << "record " << rec;
        }
    }
}

TEST_F(RelImage, DamagedSideSectorsAnswerAnError)
{
    // A file of two side sectors, and another file whose sector a damaged one may name.
    std::string bytes = records(254, 130);
    struct row {
        const char* what;
        std::size_t at; // offset in the first side sector
        unsigned char value;
    };
    const row rows[] = {
        {"link off the disk", 0, 99},
        {"record length that differs", 3, 200},
        {"a side sector's number", 2, 4},
        {"a data sector on the directory track", 16, 18},
        {"a data sector off the disk", 18, 0},
        {"a group member that is not there", 8, 17},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        make({{"ADDR", 254, bytes}}, {{"prog", "PRG", std::string(1000, 'p')}});
        d64::image d = d64::readfile(image());
        auto entries = d64::entries(d);
        auto rel = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.relative(); });
        ASSERT_NE(rel, entries.end());
        const_cast<std::uint8_t*>(d64::at(d, rel->sidetrack, rel->sidesector))[r.at] = r.value;
        d64::writefile(image(), d);
        EXPECT_EQ(open(2, "ADDR", 254), "66");
        EXPECT_EQ(channelmode[2], &closedchannel);
        EXPECT_TRUE(d64::readfile(image()) == d);
    }
    // V finds the damage too: 71, and the disk as it was.
    {
        make({{"ADDR", 254, bytes}});
        d64::image d = d64::readfile(image());
        auto rel = d64::entries(d)[0];
        const_cast<std::uint8_t*>(d64::at(d, rel.sidetrack, rel.sidesector))[3] = 200;
        d64::writefile(image(), d);
        ASSERT_EQ(run("CD:DISK"), "00");
        EXPECT_EQ(run("V"), "71");
        EXPECT_TRUE(d64::readfile(image()) == d);
        currentimage[0] = 0;
    }
    // A D81's super side sector: its mark, and the group it lists.
    kind = "d81";
    for (std::size_t at : {std::size_t{2}, std::size_t{4}}) {
        SCOPED_TRACE("super side sector byte " + std::to_string(at));
        make({{"ADDR", 254, bytes}});
        d64::image d = d64::readfile(image());
        auto rel = d64::entries(d)[0];
        const d64::geometry& g = *d64::geometryof(d.size());
        const_cast<std::uint8_t*>(d64::at(g, d, rel.sidetrack, rel.sidesector))[at] ^= 0x01;
        d64::writefile(image(), d);
        EXPECT_EQ(open(2, "ADDR", 254), "66");
        EXPECT_TRUE(d64::readfile(image()) == d);
    }
    kind = "d64";
    // Damaged after the open: the read and the write answer 66 and nothing is written.
    make({{"ADDR", 254, bytes}});
    ASSERT_EQ(open(2, "ADDR", 254), "00");
    d64::image d = d64::readfile(image());
    auto rel = d64::entries(d)[0];
    auto* side = const_cast<std::uint8_t*>(d64::at(d, rel.sidetrack, rel.sidesector));
    side[16 + 2 * 4] = 18, side[17 + 2 * 4] = 0; // data sector 5 is the BAM
    d64::writefile(image(), d);
    position(2, 5);
    EXPECT_EQ(readrecord(2), "");
    EXPECT_EQ(code(statusline()), "66");
    position(2, 5);
    EXPECT_FALSE(write(2, "OVER THE BAM"));
    EXPECT_EQ(code(statusline()), "66");
    EXPECT_TRUE(d64::readfile(image()) == d);
    close(2);
}

TEST_F(RelImage, RenameCopyValidateAndScratch)
{
    const std::string bytes = records(254, 130); // two side sectors
    for (const char* k : kinds) {
        kind = k;
        SCOPED_TRACE(kind);
        make({});
        const int blank = d64::blocksfree(d64::readfile(image()));
        make({{"ADDR", 254, bytes}}, {{"prog", "PRG", std::string(1000, 'p')}});
        const int before = d64::blocksfree(d64::readfile(image()));
        ASSERT_EQ(run("CD:DISK"), "00");
        EXPECT_EQ(run("R:BOOK=ADDR"), "00");
        sound();
        auto files = unpacked();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.begin()->second, (std::pair<int, std::string>{254, bytes}));
        // No copy of a relative file, and nothing written for it.
        d64::image renamed = d64::readfile(image());
        EXPECT_EQ(run("C:TWO=BOOK"), "64");
        EXPECT_EQ(run("C:TWO=PROG,BOOK"), "64");
        EXPECT_TRUE(d64::readfile(image()) == renamed);
        // V keeps the side sectors: a sound disk is not written.
        EXPECT_EQ(run("V"), "00");
        EXPECT_TRUE(d64::readfile(image()) == renamed);
        ASSERT_EQ(open(2, "BOOK", 254), "00");
        position(2, 130);
        EXPECT_EQ(readrecord(2), delivered(bytes.substr(129 * 254)));
        // Open, it is kept from scratch, rename and V.
        EXPECT_EQ(run("S:BOOK"), "60");
        EXPECT_EQ(run("R:X=BOOK"), "60");
        EXPECT_EQ(run("V"), "60");
        close(2);
        EXPECT_EQ(run("S:BOOK"), "01");
        sound();
        EXPECT_EQ(d64::blocksfree(d64::readfile(image())), before + 130 + 2 + (kind == "d81" ? 1 : 0));
        EXPECT_EQ(d64::blocksfree(d64::readfile(image())), blank - 4);
        currentimage[0] = 0;
    }
}

TEST_F(RelImage, ASectorMarkedBadReadsAsAReadError)
{
    // Records of 254 bytes, one a data sector; the image with an error byte for each sector,
    // the third record's data sector marked bad.
    const std::string bytes = records(254, 5);
    make({{"ADDR", 254, bytes}});
    d64::image d = d64::readfile(image());
    auto rel = d64::entries(d)[0];
    int t = rel.track, s = rel.sector;
    for (int i = 0; i < 2; ++i) {
        const std::uint8_t* sec = d64::at(d, t, s);
        t = sec[0], s = sec[1];
    }
    d.resize(d64::witherrors, 0x01);
    d[d64::plainsize + static_cast<std::size_t>(d64::offset(t, s) / 256)] = 0x05;
    d64::writefile(image(), d);
    ASSERT_EQ(open(2, "ADDR", 254), "00");
    for (unsigned rec : {2u, 3u, 4u}) {
        position(2, rec);
        std::string got = readrecord(2);
        if (rec == 3) {
            EXPECT_EQ(got, "");
            EXPECT_EQ(code(statusline()), "23");
        } else {
            EXPECT_EQ(got, delivered(bytes.substr((rec - 1) * 254, 254))) << rec;
        }
    }
    close(2);
}

TEST_F(RelImage, OpensThatAreRefused)
{
    make({{"ADDR", 50, records(50, 10)}}, {{"prog", "PRG", "PROGRAM"}});
    struct row {
        const char* name;
        unsigned length;
        const char* status;
    };
    const row rows[] = {
        {"ADDR", 40, "50"},  // a record length that is not the file's
        {"PROG", 50, "64"},  // not a relative file
        {"NEW*", 50, "33"},  // a new file needs a plain name
        {"NONE", 0, "50"},   // no such file, and no length to make one
        {"NONE", 255, "51"}, // more than a sector holds
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(open(2, r.name, r.length), r.status);
        EXPECT_EQ(channelmode[2], &closedchannel);
    }
    // Open on one channel: not again on another, nor saved over.
    ASSERT_EQ(open(2, "ADDR", 50), "00");
    EXPECT_EQ(open(3, "ADDR", 50), "60");
    filespec save{};
    std::strcpy(reinterpret_cast<char*>(save.name), "ADDR");
    std::strcpy(reinterpret_cast<char*>(save.type), "PRG");
    save.mode = 'W';
    std::string p = path();
    imagedir.open(1, p.c_str(), save, true);
    EXPECT_EQ(code(statusline()), "60");
    EXPECT_EQ(channelmode[1], &closedchannel);
    close(2);
    sound();
    // N closes a relative file open in the image, a new one closed first, before it formats.
    ASSERT_EQ(open(2, "FRESH", 30), "00");
    ASSERT_EQ(run("CD:DISK"), "00");
    EXPECT_EQ(run("N:EMPTY,XY"), "00");
    EXPECT_EQ(channelmode[2], &closedchannel);
    sound();
    EXPECT_TRUE(d64::entries(d64::readfile(image())).empty());
}

} // namespace

// Extensions cut off before their link in many files at once (the side sectors list a data
// sector past the chain's end, the block count is the old one): one V puts every file right,
// however many there are, and leaves each with the records its chain holds.
TEST_F(RelImage, ValidateMendsEveryCutExtension)
{
    const std::string bytes = records(254, 3); // three data sectors, one side sector
    for (const char* k : kinds) {
        kind = k;
        SCOPED_TRACE(kind);
        // More than a directory sector holds where cbmconvert packs them; the tests' D81 writer
        // fills only the first directory sector.
        const int files = kind == "d81" ? 8 : 12;
        std::vector<relfile> all;
        for (int i = 0; i < files; ++i)
            all.push_back({std::string("R").append(std::to_string(i)), 254, bytes});
        make(all);
        d64::image d = d64::readfile(image());
        const d64::geometry& g = *d64::geometryof(d.size());
        // Each file's chain ends at its second data sector, as before an extension linked its
        // third; the block count is the one the shorter file had.
        int cut = 0;
        for (int t = d64::dirtrack(g), s = d64::firstdir(g); t;) {
            std::uint8_t* sec = d.data() + d64::offset(g, t, s);
            for (int i = 0; i < 8; ++i) {
                std::uint8_t* e = sec + 32 * i;
                if ((e[2] & 0x0F) != 4)
                    continue;
                std::uint8_t* first = d.data() + d64::offset(g, e[3], e[4]);
                std::uint8_t* second = d.data() + d64::offset(g, first[0], first[1]);
                second[0] = 0, second[1] = 0xFF;
                int blocks = (e[30] | e[31] << 8) - 1;
                e[30] = static_cast<std::uint8_t>(blocks), e[31] = static_cast<std::uint8_t>(blocks >> 8);
                ++cut;
            }
            t = sec[0], s = sec[1];
        }
        ASSERT_EQ(cut, files);
        d64::writefile(image(), d);
        sound(true);
        ASSERT_EQ(run("CD:DISK"), "00");
        EXPECT_EQ(run("V"), "00");
        sound();
        auto unpackedfiles = unpacked();
        ASSERT_EQ(unpackedfiles.size(), static_cast<std::size_t>(files));
        for (const auto& [name, file] : unpackedfiles)
            EXPECT_EQ(file, (std::pair<int, std::string>{254, bytes.substr(0, 2 * 254)})) << name;
        currentimage[0] = 0;
    }
}

namespace {

// A side sector the host changes after the open to name a sector of another file: the read and
// the write answer 66, and the other file keeps its bytes.
TEST_F(RelImage, SideSectorChangedAfterTheOpenNamingAnotherFile)
{
    for (const char* k : kinds) {
        kind = k;
        SCOPED_TRACE(kind);
        make({{"ADDR", 254, records(254, 20)}}, {{"prog", "PRG", std::string(1000, 'p')}});
        ASSERT_EQ(open(2, "ADDR", 254), "00") << statusline();
        d64::image d = d64::readfile(image());
        const d64::geometry& g = *d64::geometryof(d.size());
        auto entries = d64::entries(d);
        auto rel = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.relative(); });
        auto prog = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return !e.relative(); });
        ASSERT_NE(rel, entries.end());
        ASSERT_NE(prog, entries.end());
        int sidetrack = rel->sidetrack, sidesector = rel->sidesector;
        if (kind == "d81") { // the super side sector's link is the first side sector
            const std::uint8_t* super = d64::at(g, d, sidetrack, sidesector);
            sidetrack = super[0], sidesector = super[1];
        }
        auto* side = const_cast<std::uint8_t*>(d64::at(g, d, sidetrack, sidesector));
        side[16 + 2 * 4] = static_cast<std::uint8_t>(prog->track); // data sector 5 is the program's first
        side[17 + 2 * 4] = static_cast<std::uint8_t>(prog->sector);
        d64::writefile(image(), d);
        position(2, 5);
        EXPECT_NE(readrecord(2), std::string(1000, 'p').substr(0, 254));
        EXPECT_EQ(code(statusline()), "66");
        position(2, 5);
        EXPECT_FALSE(write(2, "OVER THE PROGRAM"));
        EXPECT_EQ(code(statusline()), "66");
        EXPECT_TRUE(d64::readfile(image()) == d);
        close(2);
        EXPECT_EQ(d64::unpack(image()).at("prog.prg"), std::string(1000, 'p'));
    }
}

// The host changes the image under an open relative file, after a read and a write went in:
// the next read and write answer 29 and write nothing, into the file at the image's name or
// into the one that stood there before.
TEST_F(RelImage, TheImageChangedOnTheHostIsNoLongerUsed)
{
    struct change {
        const char* name;
        void (*act)(const fs::path& image, const fs::path& aside);
    };
    const change changes[] = {
        {"renamed away", [](const fs::path& image, const fs::path& aside) { fs::rename(image, aside); }},
        {"deleted", [](const fs::path& image, const fs::path&) { fs::remove(image); }},
        {"replaced by a copy of itself",
         [](const fs::path& image, const fs::path& aside) {
             fs::copy_file(image, aside);
             fs::rename(aside, image);
         }},
        {"grown", [](const fs::path& image, const fs::path&) { fs::resize_file(image, fs::file_size(image) + 256); }},
    };
    const std::string bytes = records(254, 10);
    const fs::path aside = fs::path(top) / "moved.d64";
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        fs::remove(aside);
        make({{"ADDR", 254, bytes}});
        ASSERT_EQ(open(2, "ADDR", 254), "00") << statusline();
        position(2, 2);
        ASSERT_EQ(readrecord(2), delivered(bytes.substr(254, 254)));
        position(2, 3);
        ASSERT_TRUE(write(2, "BEFORE")) << statusline();
        const d64::image written = d64::readfile(image());
        c.act(image(), aside);
        const fs::path left = fs::exists(aside) ? aside : image();
        const d64::image standing = fs::exists(left) ? d64::readfile(left) : d64::image{};
        position(2, 2);
        EXPECT_EQ(readrecord(2), "");
        EXPECT_EQ(code(statusline()), "29");
        position(2, 4);
        EXPECT_FALSE(write(2, "AFTER"));
        EXPECT_EQ(code(statusline()), "29");
        close(2);
        if (fs::exists(left)) {
            EXPECT_TRUE(d64::readfile(left) == standing) << left.filename() << " was written";
        }
        if (fs::exists(aside)) {
            EXPECT_TRUE(d64::readfile(aside) == written) << "the image moved away as the write left it";
        }
    }
}

// An entry and side sector that give a record length no record can have (0, or more than a
// sector's data): the open is refused as for a PC64 file with such a header, and nothing fails.
TEST_F(RelImage, ARecordLengthNoRecordCanHaveIsRefused)
{
    for (unsigned length : {0u, 255u}) {
        SCOPED_TRACE(length);
        make({{"ADDR", 254, records(254, 20)}});
        d64::image d = d64::readfile(image());
        auto rel = d64::entries(d)[0];
        ASSERT_TRUE(rel.relative());
        auto* slot = const_cast<std::uint8_t*>(d64::at(d, 18, 1));
        ASSERT_EQ(slot[0x17], 254);
        slot[0x17] = static_cast<std::uint8_t>(length);
        const_cast<std::uint8_t*>(d64::at(d, rel.sidetrack, rel.sidesector))[3] = static_cast<std::uint8_t>(length);
        d64::writefile(image(), d);
        EXPECT_EQ(open(2, "ADDR", 0, false), "64");
        EXPECT_EQ(channelmode[2], &closedchannel);
        if (channelmode[2] != &closedchannel)
            close(2);
        EXPECT_TRUE(d64::readfile(image()) == d);
    }
}

// A SAVE with "@:" over a relative file is refused as a drive refuses it, 64: the relative file
// stays whole, side sectors and all.
TEST_F(RelImage, ASaveDoesNotReplaceARelativeFile)
{
    for (const char* k : kinds) {
        kind = k;
        SCOPED_TRACE(kind);
        make({{"ADDR", 254, records(254, 130)}});
        int freebefore = d64::blocksfree(d64::readfile(image()));
        filespec save{};
        std::strcpy(reinterpret_cast<char*>(save.name), "ADDR");
        std::strcpy(reinterpret_cast<char*>(save.type), "PRG");
        save.mode = 'W';
        std::string p = path();
        d64::image before = d64::readfile(image());
        EXPECT_EQ(imagedir.open(1, p.c_str(), save, true).status, 0x06);
        EXPECT_EQ(statusline(), "64, FILE TYPE MISMATCH,000,000,000\r");
        EXPECT_EQ(channelmode[1], &closedchannel);
        sound();
        d64::image d = d64::readfile(image());
        EXPECT_TRUE(d == before) << "the image is unchanged";
        auto entries = d64::entries(d);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].relative());
        EXPECT_EQ(d64::blocksfree(d), freebefore);
    }
}

// Two channels on one PC64 relative file, and the host adding records behind the channel's
// back: each channel reads every record the file holds now, and a write past what the file
// holds now fills the records before it as never written, not with a hole of 0x00 bytes.
TEST_F(RelImage, PcFileRecordsAddedElsewhereAreSeen)
{
    onhost = true;
    ASSERT_EQ(open(2, "BOOK", 10), "00") << statusline();
    ASSERT_EQ(open(3, "BOOK", 10), "00") << statusline();
    position(2, 3);
    ASSERT_TRUE(write(2, "THIRD")) << statusline();
    EXPECT_EQ(position(3, 3), "00");
    EXPECT_EQ(readrecord(3), "THIRD");
    // The host appends a record, then cuts the file back to one record.
    {
        std::ofstream(fs::path(top) / "book.r00", std::ios::binary | std::ios::app) << std::string("ADDED") + std::string(5, '\0');
    }
    auto records = [&] {
        std::ifstream in(fs::path(top) / "book.r00", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return all.substr(26);
    };
    std::size_t held = records().size() / 10;
    ASSERT_GE(held, 4u);
    EXPECT_EQ(position(2, static_cast<unsigned>(held)), "00");
    EXPECT_EQ(readrecord(2), "ADDED");
    fs::resize_file(fs::path(top) / "book.r00", 26 + 10);
    position(2, 3);
    ASSERT_TRUE(write(2, "AGAIN")) << statusline();
    std::string second = empty(10), third = "AGAIN";
    third.resize(10, '\0');
    EXPECT_EQ(records().substr(10, 20), second + third);
    close(2);
    close(3);
}

} // namespace
