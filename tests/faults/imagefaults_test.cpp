// Host faults while the drive stands in a disk image, injected through the seam: every write
// of a SAVE, a replace and a scratch failing in turn (a full host disk at that moment), reads
// failing, the image refused for writing. After each the image is one the tests' own checker
// accepts, no other file has changed, and the server goes on serving.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "tests/faults/sandbox.h"
#include "tests/support/d64check.h"

namespace {

using sandbox::bytes;
using namespace std::string_literals;
using namespace sandbox;

hostcalls real;
int failat = 0;   // the call (counted from 1) that fails; 0: none
int calls = 0;    // calls of the kind watched so far
int error = ENOSPC;
// How the watched call goes wrong: it fails with error; it takes only the first half of its
// bytes and says so (a write cut short); or it and every write after it fail (the program
// killed before that write).
enum class fault { fails, halved, killed };
fault how = fault::fails;
enum class watched { pwrite, pread, open } kind = watched::pwrite;

void arm(watched which, int at, int errorcode, fault way = fault::fails)
{
    real = host;
    how = way;
    kind = which;
    failat = at;
    calls = 0;
    error = errorcode;
    host.pwrite = [](int fd, const void* d, std::size_t n, long long o) -> long {
        if (kind != watched::pwrite)
            return real.pwrite(fd, d, n, o);
        ++calls;
        if (calls == failat && how == fault::halved)
            return n / 2 ? real.pwrite(fd, d, n / 2, o) : 0;
        if (calls == failat || (how == fault::killed && failat && calls > failat)) {
            errno = error;
            return -1;
        }
        return real.pwrite(fd, d, n, o);
    };
    host.pread = [](int fd, void* d, std::size_t n, long long o) -> long {
        if (kind == watched::pread && ++calls == failat) {
            errno = error;
            return -1;
        }
        return real.pread(fd, d, n, o);
    };
    host.open = [](const char* p, int f, int m) {
        if (kind == watched::open && std::strstr(p, ".d64") && ++calls == failat) {
            errno = error;
            return -1;
        }
        return real.open(p, f, m);
    };
}

bytes block(std::size_t size, unsigned seed)
{
    bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
}

const std::vector<d64::file> files = {{"keep", "PRG", std::string(3000, 'k')}, {"old", "PRG", std::string(900, 'o')},
                                      {"other", "SEQ", std::string(600, 'O')}};

// The kinds the write faults run over: the image's host name and what is done to cc1541's image.
enum class variant { plain, witherrors, d71, d81 };

class ImageFaults : public tree {
protected:
    variant form = variant::plain;
    std::size_t size = d64::plainsize;
    std::filesystem::path image() const
    {
        return root / (form == variant::d71 ? "disk.d71" : form == variant::d81 ? "disk.d81" : "disk.d64");
    }

    void fresh()
    {
        resetchannels();
        for (const char* other : {"disk.d64", "disk.d71", "disk.d81"}) // one image answers to DISK
            std::filesystem::remove(root / other);
        // cc1541 makes each kind once; every fresh image after is its bytes.
        static std::map<variant, d64::image> made;
        d64::image& d = made[form];
        if (d.empty()) {
            ASSERT_TRUE(d64::make(image(), files));
            d = d64::readfile(image());
            if (form == variant::d71)
                d64::to1571(d);
            else if (form == variant::witherrors)
                d.resize(d64::witherrors, 0x05); // every sector bad: each write also marks one good
        }
        d64::writefile(image(), d);
        size = d.size();
        std::filesystem::current_path(root);
        ASSERT_EQ(exchange(openrequest(15, "CD:DISK")), bytes{0x02});
        ASSERT_EQ(statusline(), "00, OK,000,000,000\r");
    }

    // The image is sound (allowing sectors a cut-off request had taken) and KEEP is as it was.
    void sound(const std::string& what)
    {
        d64::image d = d64::readfile(image());
        EXPECT_EQ(d.size(), size) << what;
        EXPECT_EQ(d64::joined(d64::check(d, true)), "") << what;
        bool kept = false;
        for (const auto& e : d64::entries(d))
            if (e.name == "KEEP")
                kept = e.closed() && d64::chaindata(d, e) == files[0].content;
        EXPECT_TRUE(kept) << what << ": KEEP was touched";
    }
};

// The tests of every write in turn, once with each write failing and once with each cut short
// (the host takes the first half of its bytes and says so): the answers and the image judged
// alike.
class WriteFaults : public ImageFaults, public ::testing::WithParamInterface<fault> {
protected:
    static std::string named(int at, int total)
    {
        return "write " + std::to_string(at) + " of " + std::to_string(total) +
               (GetParam() == fault::halved ? " cut short" : " failing");
    }
};
INSTANTIATE_TEST_SUITE_P(, WriteFaults, ::testing::Values(fault::fails, fault::halved),
                         [](const auto& instance) { return instance.param == fault::halved ? "CutShort" : "Failing"; });

// A SAVE of three blocks (the second spans sectors), a replace and a scratch, each with every
// one of its writes to the image failing in turn: in a D64, one with error bytes (where a write
// is a sector and its error byte), a D71 and a D81. The scratch tells the failure, not 01.
TEST_P(WriteFaults, EveryWriteFailingInTurnLeavesASoundImage)
{
    for (variant v : {variant::plain, variant::witherrors, variant::d71, variant::d81}) {
        form = v;
        SCOPED_TRACE(image().filename().string());
        struct scenario {
            const char* name;
            std::vector<bytes> requests;
        };
        const bytes one = block(100, 1), two = block(700, 2), three = block(54, 3);
        const std::vector<scenario> scenarios = {
            {"save", {openrequest(1, "NEW"), writerequest(1, one), writerequest(1, two, true), writerequest(1, three),
                      closerequest(1)}},
            {"replace", {openrequest(1, "@0:OLD"), writerequest(1, two), closerequest(1)}},
            {"scratch", {openrequest(15, "S:O*")}},
        };
        int faults = 0;
        for (const auto& sc : scenarios) {
            // How many writes the scenario makes when nothing fails.
            fresh();
            arm(watched::pwrite, 0, ENOSPC);
            for (const auto& r : sc.requests)
                exchange(r);
            host = real;
            int total = calls;
            ASSERT_GT(total, 0) << sc.name;
            EXPECT_EQ(d64::joined(d64::check(d64::readfile(image()))), "") << sc.name << " without a fault";

            for (int at = 1; at <= total; ++at) {
                SCOPED_TRACE(std::string(sc.name) + ", " + named(at, total));
                fresh();
                arm(watched::pwrite, at, ENOSPC, GetParam());
                bytes replies;
                for (const auto& r : sc.requests) {
                    bytes reply = exchange(r);
                    replies.insert(replies.end(), reply.begin(), reply.end());
                    if (reply == bytes{0x06} || (reply.size() == 2 && reply[1] == 0x02))
                        break; // refused: the client goes no further
                }
                host = real;
                ++faults;
                sound("after the fault");
                // A refused block is told by its status byte and the error channel.
                if (std::find(replies.begin(), replies.end(), 0x02) != replies.end() && std::string(sc.name) == "save") {
                    EXPECT_EQ(readerrorchannel(), "72, PARTITION FULL,000,000,000\r");
                }
                if (std::string(sc.name) == "scratch") {
                    EXPECT_EQ(statusline(), "72, PARTITION FULL,000,000,000\r");
                }
                // The server goes on: KEEP loads whole.
                resetchannels();
                std::filesystem::current_path(root);
                EXPECT_EQ(exchange(openrequest(0, "/DISK/:KEEP")), bytes{0x00}) << "no longer served";
            }
        }
        std::printf("image faults in %s: %d writes failed in turn, %s\n", image().filename().c_str(), faults,
                    HasFailure() ? "NOT ALL SOUND" : "all sound");
    }
}

// A block refused for a full host disk leaves nothing of itself: the file is the blocks that
// were acknowledged.
TEST_F(ImageFaults, RefusedBlockLeavesOnlyAcknowledgedBlocks)
{
    fresh();
    const bytes one = block(300, 4), two = block(600, 5), three = block(10, 6);
    ASSERT_EQ(exchange(openrequest(1, "NEW")), bytes{0x04});
    ASSERT_EQ(exchange(writerequest(1, one)), (bytes{0x00, 0x00}));
    arm(watched::pwrite, 2, ENOSPC); // the BAM goes, then a data sector fails
    EXPECT_EQ(exchange(writerequest(1, two)), (bytes{0x00, 0x02}));
    host = real;
    ASSERT_EQ(exchange(writerequest(1, three)), (bytes{0x00, 0x00}));
    ASSERT_EQ(exchange(closerequest(1)), bytes{0x00});
    d64::image d = d64::readfile(image());
    EXPECT_EQ(d64::joined(d64::check(d)), "") << "the refused block's sectors were given back";
    auto unpacked = d64::unpack(image());
    bytes expected = one;
    expected.insert(expected.end(), three.begin(), three.end());
    EXPECT_TRUE(unpacked["new.prg"] == std::string(expected.begin(), expected.end()));
}

// A copy (into a free slot, and into a new directory sector) and a rename with each of their
// writes failing (or cut short) in turn, then each of their reads failing: the image is
// sound with nothing allocated that no file uses, the new file is there whole or not at all, and
// the answer is 00 only when it is there (a write refused or cut short never answers 00).
TEST_P(WriteFaults, CopyAndRenameFailingAtEveryStep)
{
    struct scenario {
        const char* name;
        const char* command;
        bool eight; // the directory's first sector full: the copy needs a new one
    };
    const scenario scenarios[] = {
        {"copy", "C:BOTH=OLD,OTHER", false},
        {"copy into a new directory sector", "C:BOTH=OLD,OTHER", true},
        {"rename", "R:BOTH=OLD", false},
    };
    const std::string both = files[1].content + files[2].content;
    for (const auto& sc : scenarios) {
        for (watched which : {watched::pwrite, watched::pread}) {
            if (which == watched::pread && GetParam() == fault::halved)
                continue; // reads fail in the other instance
            const fault way = which == watched::pwrite ? GetParam() : fault::fails;
            auto setup = [&] {
                fresh();
                for (int i = 0; sc.eight && i < 5; ++i) {
                    ASSERT_EQ(exchange(openrequest(15, "C:F" + std::to_string(i) + "=KEEP")), bytes{0x02});
                }
            };
            setup();
            arm(which, 0, EIO);
            exchange(openrequest(15, sc.command));
            host = real;
            int total = calls;
            ASSERT_EQ(statusline(), "00, OK,000,000,000\r") << sc.name;
            ASSERT_GT(total, 0);
            for (int at = 1; at <= total; ++at) {
                SCOPED_TRACE(std::string(sc.name) + ", " +
                             (which == watched::pread ? "read " + std::to_string(at) + " of " + std::to_string(total)
                                                      : named(at, total)));
                setup();
                arm(which, at, ENOSPC, way);
                exchange(openrequest(15, sc.command));
                host = real;
                bool done = statusline() == "00, OK,000,000,000\r";
                if (which == watched::pwrite) {
                    EXPECT_EQ(statusline(), "72, PARTITION FULL,000,000,000\r");
                }
                d64::image d = d64::readfile(image());
                EXPECT_EQ(d64::joined(d64::check(d)), "");
                sound("after the fault");
                int copies = 0;
                for (const auto& e : d64::entries(d))
                    if (e.name == "BOTH") {
                        ++copies;
                        if (std::string(sc.name) != "rename") {
                            EXPECT_TRUE(e.closed() && d64::chaindata(d, e) == both);
                        }
                    }
                // A sector cut short may hold the new entry in the half that was written.
                if (way == fault::halved)
                    EXPECT_LE(copies, 1);
                else
                    EXPECT_EQ(copies, done ? 1 : 0) << statusline();
            }
        }
    }
}

// N with each of its writes failing in turn: in a host directory no half-made image stays; inside
// an image the disk is sound at every step (a format cut off may leave sectors allocated that
// no file uses, never a file whose sectors are free).
TEST_P(WriteFaults, NewDiskFailingAtEveryWrite)
{
    struct scenario {
        const char* command;
        bool inhost; // from the host directory that holds the image
    };
    const std::filesystem::path made = root / "work.d64";
    for (const scenario& sc : {scenario{"N:WORK,01", true}, scenario{"N:FRESH,XY", false}, scenario{"N:FRESH", false}}) {
        auto setup = [&] {
            fresh();
            if (sc.inhost) {
                ASSERT_EQ(exchange(openrequest(15, "CD_")), bytes{0x02});
            }
        };
        setup();
        arm(watched::pwrite, 0, EIO);
        exchange(openrequest(15, sc.command));
        host = real;
        int total = calls;
        ASSERT_EQ(statusline(), "00, OK,000,000,000\r") << sc.command;
        EXPECT_EQ(d64::joined(d64::check(d64::readfile(sc.inhost ? made : image()))), "") << sc.command;
        // Every write of a short format; a sample of the 683 of a long one, and its last.
        int step = total > 20 ? 37 : 1;
        for (int at = 1; at <= total; at = at < total && at + step > total ? total : at + step) {
            SCOPED_TRACE(std::string(sc.command) + ", " + named(at, total));
            std::filesystem::remove(made);
            setup();
            arm(watched::pwrite, at, ENOSPC, GetParam());
            exchange(openrequest(15, sc.command));
            host = real;
            EXPECT_EQ(statusline(), "72, PARTITION FULL,000,000,000\r");
            if (sc.inhost) {
                EXPECT_FALSE(std::filesystem::exists(made)) << "a half-made image stayed";
            } else {
                EXPECT_EQ(d64::joined(d64::check(d64::readfile(image()), true)), "");
            }
        }
        std::filesystem::remove(made);
    }
}

// N while a SAVE into the image and a LOAD from it are open: the disk is formatted sound, and
// the channels that stood in the old disk go with it rather than write into the new one.
TEST_F(ImageFaults, NewDiskWithChannelsOpenInTheImage)
{
    for (const char* command : {"N:FRESH,XY", "N:FRESH"}) {
        SCOPED_TRACE(command);
        fresh();
        ASSERT_EQ(exchange(openrequest(1, "NEW")), bytes{0x04});
        ASSERT_EQ(exchange(writerequest(1, block(600, 1))), (bytes{0x00, 0x00}));
        ASSERT_EQ(exchange(openrequest(0, "KEEP")), bytes{0x00});
        EXPECT_EQ(exchange(openrequest(15, command)), bytes{0x02});
        EXPECT_EQ(statusline(), "00, OK,000,000,000\r");
        exchange(writerequest(1, block(300, 2)));
        exchange(readrequest(0, 254));
        EXPECT_EQ(exchange(closerequest(1)), bytes{0x00});
        EXPECT_EQ(exchange(closerequest(0)), bytes{0x00});
        d64::image d = d64::readfile(image());
        EXPECT_EQ(d64::joined(d64::check(d)), "");
        EXPECT_TRUE(d64::entries(d).empty()) << d64::entries(d).size() << " entries";
        EXPECT_EQ(d64::blocksfree(d), 664);
    }
}

// V after a cut-off SAVE (an unclosed entry holding its sectors) with each of its writes failing
// in turn: the disk stays sound at every step (the entry goes before the BAM frees its sectors),
// the closed files are untouched, and a V without a fault then finishes the job.
TEST_P(WriteFaults, ValidateFailingAtEveryWrite)
{
    std::vector<d64::file> withcut = files;
    withcut.push_back({"cut", "PRG", std::string(2000, 'c'), "-O"});
    for (variant v : {variant::plain, variant::witherrors, variant::d71, variant::d81}) {
        form = v;
        SCOPED_TRACE(image().filename().string());
        auto setup = [&] {
            fresh();
            ASSERT_TRUE(d64::make(image(), withcut));
            d64::image d = d64::readfile(image());
            if (form == variant::d71)
                d64::to1571(d);
            if (form == variant::witherrors)
                d.resize(d64::witherrors, 0x01);
            d64::writefile(image(), d);
        };
        setup();
        arm(watched::pwrite, 0, ENOSPC);
        exchange(openrequest(15, "V"));
        host = real;
        const int total = calls;
        ASSERT_EQ(statusline(), "00, OK,000,000,000\r");
        ASSERT_GE(total, 2) << "the entry and the BAM";
        for (int at = 1; at <= total; ++at) {
            SCOPED_TRACE(named(at, total));
            setup();
            arm(watched::pwrite, at, ENOSPC, GetParam());
            exchange(openrequest(15, "V"));
            host = real;
            EXPECT_EQ(statusline(), "72, PARTITION FULL,000,000,000\r");
            sound("after the fault");
            EXPECT_EQ(exchange(openrequest(15, "V")), bytes{0x02});
            EXPECT_EQ(statusline(), "00, OK,000,000,000\r");
            d64::image d = d64::readfile(image());
            EXPECT_EQ(d64::joined(d64::check(d)), "");
            EXPECT_EQ(d64::entries(d).size(), files.size()) << "the unclosed entry stayed";
            sound("after V");
        }
    }
}

// U2, B-W, B-A and B-F with each of their writes failing in turn (a full host disk, an I/O
// error), on the last track of every kind (of a D71's first side: its second is below): the
// answer tells the failure and is never 00, a write refused at the first changes no byte, and
// the disk stays sound (a B-A may leave its sector taken).
TEST_P(WriteFaults, BlockCommandsFailingAtEveryWrite)
{
    const bytes sector = block(256, 11);
    for (variant v : {variant::plain, variant::witherrors, variant::d71, variant::d81}) {
        form = v;
        fresh();
        const d64::geometry& g = *d64::geometryof(d64::readfile(image()).size());
        const int track = g.f == d64::family::d71 ? 35 : g.tracks;
        const std::string where = " " + std::to_string(track) + " 3";
        ASSERT_TRUE(d64::isfree(g, d64::readfile(image()), track, 3));
        struct command {
            const char* name;
            std::vector<bytes> setup;
            std::string text;
        };
        const command commands[] = {
            {"U2", {openrequest(2, "#"), writerequest(2, sector)}, "U2 2 0" + where},
            {"B-W", {openrequest(2, "#"), openrequest(15, "B-P 2 1"), writerequest(2, block(10, 12))},
             "B-W 2 0" + where},
            {"B-A", {}, "B-A 0" + where},
            {"B-F", {openrequest(15, "B-A 0" + where)}, "B-F 0" + where},
        };
        for (const auto& c : commands) {
            auto setup = [&] {
                fresh();
                for (const auto& r : c.setup)
                    exchange(r);
                ASSERT_EQ(statusline(), "00, OK,000,000,000\r") << c.name;
            };
            setup();
            arm(watched::pwrite, 0, ENOSPC);
            exchange(openrequest(15, c.text));
            host = real;
            const int total = calls;
            ASSERT_EQ(statusline(), "00, OK,000,000,000\r") << c.name;
            ASSERT_GT(total, 0) << c.name;
            struct failure {
                int error;
                const char* line; // a write cut short tells of a full disk
            };
            std::vector<failure> failures = {{ENOSPC, "72, PARTITION FULL,000,000,000\r"}};
            if (GetParam() == fault::fails)
                failures.push_back({EIO, "23, READ ERROR,000,000,000\r"});
            for (const failure& f : failures) {
                for (int at = 1; at <= total; ++at) {
                    SCOPED_TRACE(image().filename().string() + ", " + c.name + ", " + named(at, total));
                    setup();
                    const d64::image before = d64::readfile(image());
                    arm(watched::pwrite, at, f.error, GetParam());
                    exchange(openrequest(15, c.text));
                    host = real;
                    EXPECT_EQ(statusline(), f.line);
                    if (at == 1 && GetParam() == fault::fails) {
                        EXPECT_TRUE(d64::readfile(image()) == before) << "a refused write changed the disk";
                    }
                    sound("after the fault");
                }
            }
            resetchannels();
        }
    }
}

// On the second side of a D71 a track's free count stands in 18/0 and its bitmap in 53/0: a
// command that changes them writes two sectors. With either write failing (or cut short) in turn,
// B-A, B-F, a scratch and V on that side answer the failure, and no count is left apart from its
// bitmap.
TEST_P(WriteFaults, BamInTwoSectorsFailingAtEveryWrite)
{
    form = variant::d71;
    struct command {
        const char* name;
        std::vector<d64::file> files; // cc1541's, "-r 36": on the second side
        std::vector<bytes> setup;
        std::string text;
        const char* done; // the answer without a fault
    };
    const char* const ok = "00, OK,000,000,000\r";
    const command commands[] = {
        {"B-A", files, {}, "B-A 0 70 3", ok},
        {"B-F", files, {openrequest(15, "B-A 0 70 3")}, "B-F 0 70 3", ok},
        {"scratch", {files[0], {"far", "PRG", std::string(1000, 'f'), "-r 36"}}, {}, "S:FAR",
         "01, FILES SCRATCHED,001,000,000\r"},
        {"V", {files[0], {"cut", "PRG", std::string(1000, 'c'), "-r 36 -O"}}, {}, "V", ok},
    };
    for (const auto& c : commands) {
        auto setup = [&] {
            fresh();
            ASSERT_TRUE(d64::make(image(), c.files));
            d64::image d = d64::readfile(image());
            d64::to1571(d);
            d64::writefile(image(), d);
            for (const auto& r : c.setup)
                exchange(r);
        };
        setup();
        arm(watched::pwrite, 0, ENOSPC);
        exchange(openrequest(15, c.text));
        host = real;
        const int total = calls;
        ASSERT_EQ(statusline(), c.done) << c.name;
        ASSERT_GE(total, 2) << c.name << ": both sectors of the BAM";
        for (int at = 1; at <= total; ++at) {
            SCOPED_TRACE(std::string(c.name) + ", " + named(at, total));
            setup();
            arm(watched::pwrite, at, ENOSPC, GetParam());
            exchange(openrequest(15, c.text));
            host = real;
            EXPECT_EQ(statusline(), "72, PARTITION FULL,000,000,000\r");
            sound("after the fault");
        }
    }
}

// A replace, a scratch and a SAVE that overlap an open SAVE (and a scratch refused because it
// would touch the file a replace is writing), with every write failing in turn, and cut off
// before every write as a SIGKILL would (no write from there on reaches the image): the image
// is sound, KEEP whole, and cbmconvert unpacks what a cut leaves. cc1541 -V also rejects the
// sectors a request has allocated and not yet linked, which no order of writes avoids inside
// a request; so it judges the cuts between requests.
TEST_F(ImageFaults, OverlapsWithAnOpenSaveFailingOrCutAtEveryWrite)
{
    const bytes one = block(300, 7), two = block(800, 8), three = block(20, 9);
    struct scenario {
        const char* name;
        std::vector<bytes> requests;
    };
    const std::vector<scenario> scenarios = {
        {"replace while a SAVE is open",
         {openrequest(1, "NEW"), writerequest(1, one), openrequest(2, "@0:OLD,P,W"), writerequest(2, two),
          closerequest(2), writerequest(1, three), closerequest(1)}},
        {"scratch while a SAVE is open",
         {openrequest(1, "NEW"), writerequest(1, one), openrequest(15, "S:O*"), writerequest(1, two), closerequest(1)}},
        {"scratch refused by an open replace",
         {openrequest(1, "@0:OLD"), writerequest(1, two), openrequest(15, "S:O*"), closerequest(1)}},
        {"SAVE while a replace is open",
         {openrequest(1, "@0:OLD"), writerequest(1, one), openrequest(2, "FRESH,S,W"), writerequest(2, two),
          closerequest(1), closerequest(2)}},
    };
    for (variant v : {variant::plain, variant::witherrors, variant::d71, variant::d81}) {
        form = v;
        for (const auto& sc : scenarios) {
            fresh();
            arm(watched::pwrite, 0, ENOSPC);
            std::set<int> between; // the cuts that fall between requests
            for (const auto& r : sc.requests) {
                between.insert(calls + 1);
                exchange(r);
            }
            host = real;
            const int total = calls;
            ASSERT_GT(total, 0) << sc.name;
            EXPECT_EQ(d64::joined(d64::check(d64::readfile(image()))), "") << sc.name << " without a fault";
            for (bool cutoff : {false, true}) {
                for (int at = 1; at <= total; ++at) {
                    SCOPED_TRACE(image().filename().string() + ", " + sc.name + (cutoff ? ", cut before write " : ", write ") +
                                 std::to_string(at) + " of " + std::to_string(total) + " failing");
                    fresh();
                    arm(watched::pwrite, at, ENOSPC, cutoff ? fault::killed : fault::fails);
                    for (const auto& r : sc.requests) {
                        if (cutoff && calls >= at)
                            break; // the program is gone: no request after the cut
                        exchange(r);
                    }
                    host = real;
                    sound("after the fault");
                    if (cutoff && v != variant::witherrors) { // cbmconvert takes no error bytes
                        auto unpacked = d64::unpack(image());
                        EXPECT_TRUE(unpacked["keep.prg"] == files[0].content) << "as cbmconvert unpacks it";
                    }
                    // cc1541 -V judges the 1541's images only; -m, as a replace has two entries
                    // of one name until it closes, which only a fast loader's name hash minds.
                    if (cutoff && v == variant::plain && between.count(at)) {
                        std::filesystem::copy_file(image(), root / "judged.d64",
                                                   std::filesystem::copy_options::overwrite_existing);
                        EXPECT_EQ(std::system(("cc1541 -V -m -q '" + (root / "judged.d64").string() + "' >/dev/null 2>&1").c_str()), 0)
                            << "cc1541 -V";
                    }
                }
            }
        }
    }
}

// A relative file extended from 2 records of 100 bytes to 400 (157 new data sectors, across the
// first side sector's 120 into a second) with every write failing in turn, cut short in turn,
// and cut off at every write: the image sound with only sectors that nothing uses left
// allocated, the records acknowledged before kept, the file as it was or extended whole, never
// in between, and the record acknowledged only when it is there; after a cut, V leaves the
// image strictly sound with the records there.
TEST_F(ImageFaults, RelativeExtensionFailingOrCutAtEveryWrite)
{
    const std::size_t length = 100;
    auto position = [](unsigned record) {
        return writerequest(15, bytes{'P', 0x62, static_cast<std::uint8_t>(record & 0xFF),
                                      static_cast<std::uint8_t>(record >> 8), 1});
    };
    auto text = [](const std::string& t) { return bytes(t.begin(), t.end()); };
    auto record = [&](const std::string& t) { return t + std::string(length - t.size(), '\0'); };
    const std::string open = "BOOK,L,"s + static_cast<char>(length);
    const std::vector<bytes> setup = {openrequest(2, open), position(1), writerequest(2, text("FIRST")),
                                      position(2), writerequest(2, text("SECOND")), closerequest(2),
                                      openrequest(2, open)};
    const std::string acknowledged = record("FIRST") + record("SECOND");
    const std::size_t extended = (400 * length + 253) / 254 * 254 / length * length;
    auto book = [&] {
        d64::image d = d64::readfile(image());
        for (const auto& e : d64::entries(d))
            if (e.name == "BOOK")
                return d64::chaindata(d, e);
        return std::string();
    };
    for (variant v : {variant::plain, variant::d71, variant::d81}) {
        form = v;
        fresh();
        for (const auto& r : setup)
            exchange(r);
        ASSERT_EQ(book(), acknowledged);
        arm(watched::pwrite, 0, ENOSPC);
        exchange(position(400));
        ASSERT_EQ(exchange(writerequest(2, text("FAR"))), (bytes{0x00, 0x00}));
        host = real;
        const int total = calls;
        EXPECT_EQ(d64::joined(d64::check(d64::readfile(image()))), "") << "without a fault";
        ASSERT_EQ(book().size(), extended);
        for (fault way : {fault::fails, fault::halved, fault::killed}) {
            const bool cutoff = way == fault::killed;
            for (int at = 1; at <= total; ++at) {
                SCOPED_TRACE(image().filename().string() + (cutoff ? ", cut before write " : ", write ") +
                             std::to_string(at) + " of " + std::to_string(total) +
                             (way == fault::halved ? " cut short" : " failing"));
                fresh();
                for (const auto& r : setup)
                    exchange(r);
                arm(watched::pwrite, at, ENOSPC, way);
                exchange(position(400));
                bytes reply = exchange(writerequest(2, text("FAR")));
                host = real;
                sound("after the fault");
                std::string now = book();
                EXPECT_EQ(now.substr(0, acknowledged.size()), acknowledged) << "acknowledged records lost";
                EXPECT_TRUE(now.size() == acknowledged.size() || now.size() == extended)
                    << "the file in between: " << now.size() << " bytes";
                if (!cutoff) {
                    // Acknowledged only when it is there: the record's own write never, the
                    // block count's (the close writes it again) may be.
                    if (at == total) {
                        EXPECT_NE(reply, (bytes{0x00, 0x00})) << "a write that did not happen acknowledged";
                    }
                    if (reply == bytes{0x00, 0x00}) {
                        EXPECT_EQ(now.substr(399 * length, length), record("FAR"));
                        exchange(closerequest(2));
                        EXPECT_EQ(d64::joined(d64::check(d64::readfile(image()))), "") << "after the close";
                    }
                    continue;
                }
                // The program was killed there: started again, V puts the disk right.
                channelmode[2] = &closedchannel;
                resetchannels();
                std::filesystem::current_path(root);
                ASSERT_EQ(exchange(openrequest(15, "CD:DISK")), bytes{0x02});
                ASSERT_EQ(exchange(openrequest(15, "V")), bytes{0x02});
                EXPECT_EQ(statusline(), "00, OK,000,000,000\r");
                EXPECT_EQ(d64::joined(d64::check(d64::readfile(image()))), "") << "after V";
                EXPECT_EQ(book().substr(0, acknowledged.size()), acknowledged);
                ASSERT_EQ(exchange(openrequest(2, open)), bytes{0x00}) << statusline();
                exchange(position(2));
                bytes got = exchange(readrequest(2, 254));
                EXPECT_TRUE(got.size() >= 9 && std::string(got.begin() + 3, got.begin() + 9) == "SECOND");
                exchange(closerequest(2));
            }
        }
    }
}

// The close of a SAVE is answered after its last write to the image: no answer byte has gone
// out when the entry is closed or the replaced file freed.
TEST_F(ImageFaults, TheCloseIsAnsweredAfterItsWrites)
{
    static bool early;
    static int writes;
    for (variant v : {variant::plain, variant::d71, variant::d81}) {
        form = v;
        for (const char* name : {"NEW", "@0:OLD"}) {
            SCOPED_TRACE(image().filename().string() + " " + name);
            fresh();
            ASSERT_EQ(exchange(openrequest(1, name)), bytes{0x04});
            ASSERT_EQ(exchange(writerequest(1, block(600, 3))), (bytes{0x00, 0x00}));
            real = host;
            early = false;
            writes = 0;
            host.pwrite = [](int fd, const void* d, std::size_t n, long long o) -> long {
                early = early || !memlink::take().empty();
                ++writes;
                return real.pwrite(fd, d, n, o);
            };
            EXPECT_EQ(exchange(closerequest(1)), bytes{0x00});
            host = real;
            EXPECT_GT(writes, 0) << "the close wrote nothing";
            EXPECT_FALSE(early) << "answered before the entry was closed";
            EXPECT_EQ(d64::joined(d64::check(d64::readfile(image()))), "");
        }
    }
}

TEST_F(ImageFaults, ReadsAndOpensThatFail)
{
    struct failure {
        const char* name;
        watched which;
        int at, error;
        bytes request, reply;
        const char* line;
    };
    const std::vector<failure> cases = {
        {"listing, image unreadable", watched::pread, 1, EIO, openrequest(0, "$"), {0x02}, "23, READ ERROR,000,000,000\r"},
        {"load, directory unreadable", watched::pread, 1, EIO, openrequest(0, "KEEP"), {0x06},
         "23, READ ERROR,000,000,000\r"},
        {"save, image read-only", watched::open, 1, EROFS, openrequest(1, "NEW"), {0x06},
         "26, WRITE PROTECT ON,000,000,000\r"},
        {"save, no permission", watched::open, 1, EACCES, openrequest(1, "NEW"), {0x06},
         "26, WRITE PROTECT ON,000,000,000\r"},
        {"scratch, image read-only", watched::open, 1, EROFS, openrequest(15, "S:KEEP"), {0x02},
         "26, WRITE PROTECT ON,000,000,000\r"},
        {"load, image gone", watched::open, 1, ENOENT, openrequest(0, "KEEP", true), {0x06},
         "62, FILE NOT FOUND,000,000,000\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        d64::image before = d64::readfile(image());
        arm(c.which, c.at, c.error);
        EXPECT_EQ(exchange(c.request), c.reply);
        host = real;
        EXPECT_EQ(readerrorchannel(), c.line);
        EXPECT_TRUE(d64::readfile(image()) == before) << "the image changed";
    }
    // A read block whose sectors cannot be read: an empty block and the error channel.
    fresh();
    ASSERT_EQ(exchange(openrequest(0, "KEEP")), bytes{0x00});
    arm(watched::pread, 1, EIO);
    EXPECT_EQ(exchange(readrequest(0, 254)), (bytes{0x00, 0xFF, 0xFF, 0x42}));
    host = real;
    EXPECT_EQ(readerrorchannel(), "23, READ ERROR,000,000,000\r");
}

} // namespace
