// The other kinds of image end to end: D71 and D81 made by cc1541, 40-track D64s with and
// without a BAM extension, an image with error bytes, and a T64 archive. Every LOAD is
// compared with what cbmconvert unpacks (or what cc1541 was given), every image fenneld wrote
// is unpacked by cbmconvert and run through the tests' own checker.
#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>

#include "client/listing.h"
#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000", readerror = "23, READ ERROR,000,000,000",
                  protect = "26, WRITE PROTECT ON,000,000,000";

std::string bytesof(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 151 + seed * 11 + i / 253) & 0xFF);
    return d;
}

// cc1541 stores a lower-case name as the C64's upper case; so the entry and the client name it.
std::string upper(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return name;
}

// The tracks a file's chain runs over, in order, from the tests' own reading.
std::vector<int> tracksof(const d64::image& d, const std::string& name)
{
    const d64::geometry& g = *d64::geometryof(d.size());
    std::vector<int> out;
    for (const auto& e : d64::entries(d))
        if (e.name == name)
            for (int t = e.track, s = e.sector, n = 0; t && n < 4000; ++n) {
                out.push_back(t);
                const std::uint8_t* sec = d64::at(g, d, t, s);
                t = sec[0], s = sec[1];
            }
    return out;
}

// One file of a tape archive the tests write themselves.
struct taperecord {
    std::string name;
    unsigned start, end; // load and end address as the record gives them
    std::string content;
};

// A T64 archive: the 64-byte header (signature, version, room and entries used, the tape's
// name), a 32-byte record per file, then the files' bytes in order.
std::string t64(const std::string& tapename, const std::vector<taperecord>& records)
{
    std::string tape(64 + 32 * records.size(), '\0');
    const std::string signature = "C64S tape image file";
    tape.replace(0, signature.size(), signature);
    tape[0x20] = 0x01, tape[0x21] = 0x01;
    for (int at : {0x22, 0x24}) {
        tape[static_cast<std::size_t>(at)] = static_cast<char>(records.size());
        tape[static_cast<std::size_t>(at) + 1] = static_cast<char>(records.size() >> 8);
    }
    tape.replace(0x28, 24, (tapename + std::string(24, ' ')).substr(0, 24));
    std::size_t offset = tape.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        char* r = tape.data() + 64 + 32 * i;
        r[0] = 1, r[1] = static_cast<char>(0x82);
        r[2] = static_cast<char>(records[i].start), r[3] = static_cast<char>(records[i].start >> 8);
        r[4] = static_cast<char>(records[i].end), r[5] = static_cast<char>(records[i].end >> 8);
        for (int b = 0; b < 4; ++b)
            r[8 + b] = static_cast<char>(offset >> (8 * b));
        std::string name = (records[i].name + std::string(16, ' ')).substr(0, 16);
        std::memcpy(r + 16, name.data(), 16);
        offset += records[i].content.size();
    }
    for (const auto& r : records)
        tape += r.content;
    return tape;
}

} // namespace

// D71 and D81 from cc1541, with files placed across the edges where off-by-one errors live
// (D71 35/36 and over 53, D81 39 over 40 to 41) and a large file that leaves only the last
// tracks free: each LOAD equals cbmconvert's, a SAVE lands on the last track (70, 80), then a
// scratch and a replace leave an image cbmconvert unpacks and the checker passes.
TEST_P(RequestsE2E, DoubleSidedAndD81ImagesRoundTrip)
{
    struct placed {
        int from, blocks;
        std::set<int> tracks;
    };
    struct kind {
        const char* host;
        const char* dir;
        std::vector<placed> files;
        int free;  // blocks free of a blank disk
        int last;  // the last track
        int spare; // blocks the large file leaves free
    };
    const kind kinds[] = {
        {"two.d71", "TWO", {{35, 31, {35, 36}}, {52, 31, {52, 54}}}, 1328, 70, 40},
        {"big.d81", "BIG", {{39, 45, {39, 41}}, {41, 10, {41}}}, 3160, 80, 50},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.host);
        const fs::path image = s.workpath(k.host);
        fs::remove(image);
        // One cc1541 call per file so that each starts where it is restricted to.
        std::vector<d64::file> files;
        int used = 0;
        for (std::size_t i = 0; i <= k.files.size(); ++i) {
            bool large = i == k.files.size();
            int blocks = large ? k.free - used - k.spare : k.files[i].blocks;
            used += blocks;
            files.push_back({large ? "large" : "edge" + std::to_string(i), "PRG",
                             bytesof(static_cast<std::size_t>(254 * (blocks - 1) + 1 + 37 * i), static_cast<unsigned>(i))});
            std::ofstream(image.string() + ".in", std::ios::binary) << files.back().content;
            std::string one = "cc1541 -q -n 'edges' -i 'ab 2a' " + (large ? std::string() : "-r " + std::to_string(k.files[i].from)) +
                              " -f '" + files.back().name + "' -w '" + image.string() + ".in' '" + image.string() + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(one.c_str()), 0) << one;
        }
        fs::remove(image.string() + ".in");
        d64::image made = d64::readfile(image);
        if (d64::geometryof(made.size())->f == d64::family::d71) {
            d64::to1571(made);
            d64::writefile(image, made);
        }
        ASSERT_EQ(d64::joined(d64::check(made)), "");
        ASSERT_EQ(d64::blocksfree(made), k.spare);
        for (std::size_t i = 0; i < k.files.size(); ++i) {
            auto tracks = tracksof(made, upper(files[i].name));
            EXPECT_EQ(std::set<int>(tracks.begin(), tracks.end()), k.files[i].tracks) << files[i].name;
        }
        auto unpacked = d64::unpack(image);
        ASSERT_EQ(unpacked.size(), files.size());
        for (std::size_t i = 0; i < k.files.size(); ++i) {
            ASSERT_EQ(open(0, "/" + std::string(k.dir) + "/:" + upper(files[i].name), false), 0x00);
            EXPECT_TRUE(readall(0, 254, false) == unpacked[files[i].name + ".prg"]) << files[i].name;
            ASSERT_TRUE(close(0, false));
        }
        ASSERT_EQ(open(0, "$" + std::string(k.dir) + "/", false), 0x00);
        auto listed = listlines(readall(0, 254, false));
        ASSERT_TRUE(close(0, false));
        ASSERT_EQ(listed.size(), files.size() + 2);
        EXPECT_EQ(listed.front(), "1 {rvs on}\"EDGES           \" AB 2A");
        EXPECT_EQ(listed.back(), std::to_string(k.spare) + " BLOCKS FREE.             ");

        const std::string saved = bytesof(254 * static_cast<std::size_t>(k.spare - 5), 7), replaced = bytesof(3000, 8);
        auto save = [&](const std::string& name, const std::string& content) {
            ASSERT_EQ(open(1, name[0] == '@' ? name : "/" + std::string(k.dir) + "/:" + name, true), 0x04) << name;
            auto w = write(1, content, true);
            EXPECT_TRUE(w && w->status == 0x00);
            ASSERT_TRUE(close(1, true));
            EXPECT_EQ(statusline(false), ok);
        };
        save("NEW", saved);
        ASSERT_EQ(open(15, "S/" + std::string(k.dir) + "/:EDGE1", false), 0x02);
        EXPECT_EQ(statusline(false), "01, FILES SCRATCHED,001,000,000");
        ASSERT_EQ(open(15, "CD:" + std::string(k.dir), false), 0x02);
        ASSERT_EQ(statusline(false), ok);
        save("@0:EDGE0", replaced);
        ASSERT_EQ(open(15, "CD_", false), 0x02);
        ASSERT_EQ(statusline(false), ok);
        d64::image after = d64::readfile(image);
        ASSERT_EQ(after.size(), made.size()) << "the image keeps its size";
        EXPECT_EQ(d64::joined(d64::check(after)), "");
        EXPECT_EQ(d64::blocksfree(after), 5 + k.files[0].blocks + k.files[1].blocks - 12);
        auto newtracks = tracksof(after, "NEW");
        EXPECT_NE(std::find(newtracks.begin(), newtracks.end(), k.last), newtracks.end()) << "the last track is used";
        for (int t : newtracks)
            EXPECT_TRUE(t != 18 && t != 53 && t != 40) << "a file on reserved track " << t;
        auto now = d64::unpack(image);
        EXPECT_EQ(now.size(), 3u);
        EXPECT_TRUE(now["new.prg"] == saved);
        EXPECT_TRUE(now["edge0.prg"] == replaced);
        EXPECT_TRUE(now["large.prg"] == unpacked["large.prg"]);
        ASSERT_EQ(open(0, "/" + std::string(k.dir) + "/:NEW", false), 0x00);
        EXPECT_TRUE(readall(0, 254, false) == saved);
        ASSERT_TRUE(close(0, false));
    }
}

// 40-track D64s: a file on tracks 36-40 loads whether or not the BAM covers them; with
// SpeedDOS's extension new files may go there and its counts stay right; without one, writes
// keep to tracks 1-35.
TEST_P(RequestsE2E, FortyTrackImages)
{
    const fs::path ext = s.workpath("ext.d64"), plain = s.workpath("plain.d64");
    const std::string outer = bytesof(254 * 40, 3);
    ASSERT_TRUE(d64::make(ext, {{"outer", "PRG", outer}}, "forty", "-4 -r 36"));
    d64::image made = d64::readfile(ext);
    ASSERT_EQ(made.size(), 196608u);
    ASSERT_FALSE(tracksof(made, "OUTER").empty());
    ASSERT_EQ(tracksof(made, "OUTER").front(), 36);
    ASSERT_EQ(d64::joined(d64::check(made)), "");
    // The same disk without the extension: tracks 36-40 outside the BAM.
    d64::image bare = made;
    std::fill(bare.begin() + d64::offset(18, 0) + 0xC0, bare.begin() + d64::offset(18, 0) + 0xD4, 0);
    d64::writefile(plain, bare);

    for (const char* dir : {"EXT", "PLAIN"}) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(open(0, "/" + std::string(dir) + "/:OUTER", false), 0x00);
        EXPECT_TRUE(readall(0, 254, false) == outer);
        ASSERT_TRUE(close(0, false));
    }
    // The extended disk counts 36-40 (less OUTER's 40 blocks); 660 blocks leave 4 of tracks 1-35.
    EXPECT_EQ(d64::blocksfree(made), 664 + 5 * 17 - 40);
    const std::string fill = bytesof(254 * 660, 4);
    for (const char* dir : {"EXT", "PLAIN"}) {
        SCOPED_TRACE(dir);
        ASSERT_EQ(open(1, "/" + std::string(dir) + "/:FILL", false), 0x04);
        for (std::size_t at = 0; at < fill.size(); at += 32000) {
            auto w = write(1, std::string_view(fill).substr(at, 32000), false);
            EXPECT_TRUE(w && w->status == 0x00);
        }
        ASSERT_TRUE(close(1, false));
    }
    d64::image extafter = d64::readfile(ext), plainafter = d64::readfile(plain);
    EXPECT_EQ(d64::joined(d64::check(extafter)), "");
    EXPECT_EQ(d64::joined(d64::check(plainafter)), "");
    EXPECT_EQ(d64::blocksfree(plainafter), 4);
    EXPECT_EQ(d64::blocksfree(extafter), 664 + 85 - 40 - 660);
    for (int t : tracksof(plainafter, "FILL"))
        ASSERT_LE(t, 35) << "no BAM extension: nothing goes past track 35";
    EXPECT_TRUE(std::equal(plainafter.begin() + d64::offset(35, 16) + 256, plainafter.end(),
                           bare.begin() + d64::offset(35, 16) + 256))
        << "tracks 36-40 untouched";
    // A second file of 8 blocks: on the extended disk it goes on, on the plain one it does not fit.
    for (auto [dir, status] : {std::pair<const char*, int>{"EXT", 0x00}, {"PLAIN", 0x02}}) {
        ASSERT_EQ(open(1, "/" + std::string(dir) + "/:MORE", false), 0x04);
        auto w = write(1, bytesof(254 * 8, 5), false);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status, status) << dir;
        ASSERT_TRUE(close(1, false));
    }
    extafter = d64::readfile(ext);
    EXPECT_EQ(d64::joined(d64::check(extafter)), "");
    EXPECT_EQ(d64::blocksfree(extafter), 664 + 85 - 40 - 660 - 8);
    auto more = tracksof(extafter, "MORE");
    EXPECT_TRUE(std::any_of(more.begin(), more.end(), [](int t) { return t > 35; }));
}

// Error bytes: 1 and 0 are good sectors; a LOAD that reaches a bad one ends with a read error
// after the bytes before it. A SAVE keeps every error byte but those of the sectors it wrote,
// which are good now.
TEST_P(RequestsE2E, ImageErrorBytes)
{
    const fs::path image = s.workpath("marked.d64");
    const std::string first = bytesof(254 * 5, 1), second = bytesof(700, 2);
    ASSERT_TRUE(d64::make(image, {{"first", "PRG", first}, {"second", "PRG", second}}));
    d64::image d = d64::readfile(image);
    const d64::geometry& g = d64::geometries[0];
    auto index = [&](int t, int sc) { return static_cast<std::size_t>(d64::offset(g, t, sc) / 256); };
    d.resize(d64::witherrors, 0x01);
    for (std::size_t i = 0; i < 683; i += 2)
        d[d64::plainsize + i] = 0x00; // good too, as some tools write it
    auto files = d64::entries(d);
    ASSERT_EQ(files.size(), 2u);
    // FIRST's third sector is bad; so is all of track 17, where the next file will go.
    const std::uint8_t* s1 = d64::at(g, d, files[0].track, files[0].sector);
    const std::uint8_t* s2 = d64::at(g, d, s1[0], s1[1]);
    d[d64::plainsize + index(s2[0], s2[1])] = 0x05;
    for (int sc = 0; sc < 21; ++sc)
        if (d64::isfree(g, d, 17, sc))
            d[d64::plainsize + index(17, sc)] = 0x02;
    d64::writefile(image, d);

    ASSERT_EQ(open(0, "/MARKED/:FIRST", false), 0x00);
    EXPECT_TRUE(readall(0, 100, false) == first.substr(0, 508)) << "two sectors, then the bad one";
    EXPECT_EQ(statusline(false), readerror);
    ASSERT_TRUE(close(0, false));
    // A copy cannot read FIRST whole either: nothing of it is made.
    ASSERT_EQ(open(15, "C/MARKED/:COPY=FIRST", false), 0x02);
    EXPECT_EQ(statusline(false), readerror);
    EXPECT_TRUE(d64::readfile(image) == d) << "the image is unchanged";
    ASSERT_EQ(open(0, "/MARKED/:SECOND", false), 0x00);
    EXPECT_TRUE(readall(0, 254, false) == second);
    EXPECT_EQ(statusline(false), ok);
    ASSERT_TRUE(close(0, false));

    const std::string saved = bytesof(254 * 4, 3);
    ASSERT_EQ(open(1, "/MARKED/:THIRD", true), 0x04);
    ASSERT_TRUE(write(1, saved, true));
    ASSERT_TRUE(close(1, true));
    d64::image after = d64::readfile(image);
    ASSERT_EQ(after.size(), d64::witherrors);
    EXPECT_EQ(d64::joined(d64::check(after)), "");
    // cbmconvert does not take images with error bytes: the tests' own reading of the chain.
    auto now = d64::entries(after);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_TRUE(d64::chaindata(after, now[2]) == saved);
    std::set<std::size_t> written = {index(18, 0), index(18, 1)};
    for (int t = now[2].track, sc = now[2].sector; t;) {
        written.insert(index(t, sc));
        const std::uint8_t* sec = d64::at(g, after, t, sc);
        t = sec[0], sc = sec[1];
    }
    EXPECT_EQ(written.size(), 6u);
    EXPECT_TRUE(std::any_of(written.begin(), written.end(), [&](std::size_t i) { return d[d64::plainsize + i] > 1; }))
        << "the SAVE went over sectors marked bad";
    for (std::size_t i = 0; i < 683; ++i)
        if (written.count(i))
            EXPECT_EQ(after[d64::plainsize + i], d[d64::plainsize + i] > 1 ? 0x01 : d[d64::plainsize + i])
                << "sector " << i << " written anew is good";
        else
            EXPECT_EQ(after[d64::plainsize + i], d[d64::plainsize + i]) << "sector " << i << " kept its error byte";
    ASSERT_EQ(open(0, "/MARKED/:THIRD", false), 0x00);
    EXPECT_TRUE(readall(0, 254, false) == saved);
    ASSERT_TRUE(close(0, false));
}

// A T64 archive: entered like an image, its files listed as PRG with their blocks, loaded with
// the start address in front; a wrong end address is bounded by the next file's offset and the
// last file by the archive's end. Nothing writes into it.
TEST_P(RequestsE2E, TapeArchiveReadOnly)
{
    const std::string one = bytesof(1000, 1), two = bytesof(300, 2), three = bytesof(5000, 3);
    std::string tape(64 + 4 * 32, '\0');
    const std::string signature = "C64S tape image file";
    tape.replace(0, signature.size(), signature);
    tape[0x20] = 0x01, tape[0x21] = 0x01; // version
    tape[0x22] = 4, tape[0x24] = 3;       // room for 4 records, 3 used
    const std::string tapename = "TESTTAPE                ";
    tape.replace(0x28, 24, tapename);
    struct rec {
        const char* name;
        unsigned start, end;
        const std::string* content;
    };
    // ONE claims the common wrong end 0xC3C6; THREE's end runs past the archive.
    const rec recs[] = {{"ONE", 0x0801, 0xC3C6, &one}, {"TWO", 0x1000, 0x1000 + 300, &two}, {"THREE", 0x2000, 0xFFF0, &three}};
    std::size_t offset = tape.size();
    for (std::size_t i = 0; i < 3; ++i) {
        char* r = tape.data() + 64 + 32 * i;
        r[0] = 1, r[1] = static_cast<char>(0x82);
        r[2] = static_cast<char>(recs[i].start), r[3] = static_cast<char>(recs[i].start >> 8);
        r[4] = static_cast<char>(recs[i].end), r[5] = static_cast<char>(recs[i].end >> 8);
        for (int b = 0; b < 4; ++b)
            r[8 + b] = static_cast<char>(offset >> (8 * b));
        std::string name = std::string(recs[i].name) + std::string(16 - std::strlen(recs[i].name), ' ');
        std::memcpy(r + 16, name.data(), 16);
        offset += recs[i].content->size();
    }
    tape += one + two + three;
    std::ofstream(s.workpath("games.t64"), std::ios::binary) << tape;
    auto unpacked = d64::unpack(s.workpath("games.t64"), "-t");

    ASSERT_EQ(open(15, "CD:GAMES", false), 0x02);
    ASSERT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "$", false), 0x00);
    const std::vector<std::string> expected = {
        "1 {rvs on}\"TESTTAPE        \"   T64",
        "4    \"ONE\"              PRG  ",
        "2    \"TWO\"              PRG  ",
        "20   \"THREE\"            PRG   ",
        "0 BLOCKS FREE.             ",
    };
    EXPECT_EQ(listlines(readall(0, 254, false)), expected);
    ASSERT_TRUE(close(0, false));
    for (const auto& r : recs) {
        SCOPED_TRACE(r.name);
        std::string want = std::string{static_cast<char>(r.start), static_cast<char>(r.start >> 8)} + *r.content;
        ASSERT_EQ(open(0, r.name, false), 0x00);
        EXPECT_TRUE(readall(0, 254, false) == want);
        ASSERT_TRUE(close(0, false));
        EXPECT_EQ(statusline(false), ok);
        std::string lower = r.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
        // cbmconvert bounds a file by the archive's end only: ONE's wrong end address gives it
        // the bytes of the files after it, so only the others are compared with it.
        if (r.content != &one) {
            EXPECT_TRUE(unpacked[lower + ".prg"] == want) << "as cbmconvert unpacks it";
        }
    }

    struct refusal {
        const char* name;
        int channel;
    };
    for (const auto& r : {refusal{"NEW", 1}, refusal{"@0:ONE", 1}, refusal{"LOG,S,W", 2}, refusal{"LOG,L,\x14", 2}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(open(r.channel, r.name, false), 0x06);
        EXPECT_EQ(statusline(false), protect);
    }
    EXPECT_EQ(open(2, "ONE,L,\x14", false), 0x06) << "a tape's file is no relative file";
    EXPECT_EQ(statusline(false), "64, FILE TYPE MISMATCH,000,000,000");
    for (const char* command : {"S:ONE", "R:NEW=ONE", "C:NEW=ONE", "N:BLANK,ID", "V"}) {
        ASSERT_EQ(open(15, command, false), 0x02);
        EXPECT_EQ(statusline(false), protect) << command;
    }
    ASSERT_EQ(open(15, "CD_", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_EQ(content("games.t64"), tape) << "the archive is untouched";
}

// An archive of more records than a listing holds: the listing shows the first ones in order,
// then a line that counts the rest, and every record LOADs by its name, those past the listing
// and past the 2,048th among them. A pattern that leaves few lines lists them all.
TEST_P(RequestsE2E, TapeArchiveOfManyRecords)
{
    std::vector<taperecord> records;
    for (unsigned i = 0; i < 3000; ++i) {
        std::string content = bytesof(3 + i % 7, i);
        std::string name = "F";
        name += std::to_string(i);
        records.push_back({name, 0x0801 + i, 0x0801 + i + static_cast<unsigned>(content.size()), content});
    }
    const std::string tape = t64("MANY", records);
    std::ofstream(s.workpath("many.t64"), std::ios::binary) << tape;
    auto unpacked = d64::unpack(s.workpath("many.t64"), "-t");
    ASSERT_EQ(unpacked.size(), records.size()) << "cbmconvert reads every record";

    ASSERT_EQ(open(15, "CD:MANY", false), 0x02);
    ASSERT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "$", false), 0x00);
    auto listed = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    // 65,535 bytes hold 2,047 records of 32: the header, the files, the count of the rest and
    // the closing line.
    const std::size_t shown = 65535 / 32 - 3;
    ASSERT_EQ(listed.size(), shown + 3);
    EXPECT_EQ(listed.front(), "1 {rvs on}\"MANY            \"   T64");
    for (std::size_t i = 0; i < shown; ++i)
        ASSERT_EQ(listed[1 + i].find("\"" + records[i].name + "\""), 5u) << listed[1 + i];
    EXPECT_EQ(listed[shown + 1], std::to_string(3000 - shown) + " MORE FILES NOT LISTED.     ");
    EXPECT_EQ(listed.back(), "0 BLOCKS FREE.             ");

    ASSERT_EQ(open(0, "$:F29*", false), 0x00);
    listed = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    EXPECT_EQ(listed.size(), 1 + 111 + 1u) << "F29, F290 to F299, F2900 to F2999, no line of the rest";

    for (std::size_t i : {std::size_t{0}, shown - 1, shown, std::size_t{2047}, std::size_t{2048}, std::size_t{2999}}) {
        const taperecord& r = records[i];
        SCOPED_TRACE(r.name);
        std::string want = std::string{static_cast<char>(r.start), static_cast<char>(r.start >> 8)} + r.content;
        ASSERT_EQ(open(0, r.name, false), 0x00);
        EXPECT_TRUE(readall(0, 254, false) == want);
        ASSERT_TRUE(close(0, false));
        EXPECT_EQ(statusline(false), ok);
        std::string lower = r.name;
        lower[0] = 'f';
        EXPECT_TRUE(unpacked[lower + ".prg"] == want) << "as cbmconvert unpacks it";
    }
    ASSERT_EQ(open(15, "CD_", false), 0x02);
    EXPECT_EQ(content("many.t64"), tape) << "the archive is untouched";
}

// An archive past 4 GiB (sparse on the host) is still one: its size is never cut to 32 bits,
// which would leave it 10 bytes long and no archive at all.
TEST_P(RequestsE2E, TapeArchivePastFourGigabytes)
{
    const std::string one = bytesof(700, 5);
    const fs::path path = s.workpath("huge.t64");
    {
        std::ofstream(path, std::ios::binary) << t64("HUGE", {{"ONE", 0x0801, 0x0801 + 700, one}});
    }
    std::error_code error;
    fs::resize_file(path, (std::uintmax_t{1} << 32) + 10, error);
    if (error)
        GTEST_SKIP() << "the host cannot hold a sparse file of 4 GiB here: " << error.message();
    ASSERT_EQ(open(15, "CD:HUGE", false), 0x02);
    ASSERT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "$", false), 0x00);
    auto listed = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1], "3    \"ONE\"              PRG  ");
    ASSERT_EQ(open(0, "ONE", false), 0x00);
    EXPECT_TRUE(readall(0, 254, false) == std::string("\x01\x08") + one);
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(open(15, "CD_", false), 0x02);
    fs::remove(path);
}

} // namespace e2erequests
