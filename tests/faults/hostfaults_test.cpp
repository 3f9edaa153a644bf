// Host errors injected through the seam: each request answers the status byte it gives on a
// failure, the error channel holds the line the error map gives, nothing is lost, and the server
// goes on serving.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>

#include "tests/faults/sandbox.h"

namespace {

using sandbox::bytes;
using namespace sandbox;

enum class call { open, fdopen, fopen, fread, fwrite, fclose, opendir, readdir, lstat, mkdir, rmdir, unlink, rename, chdir, writable };

// One armed fault: the call fails with this errno, when its path (if it has one) contains
// pathpart. Everything else goes to the real host.
struct injection {
    call which;
    int error;
    const char* pathpart = "";
};

hostcalls real;
injection armed{};
int injected = 0;

bool hit(call which, const char* path = "")
{
    if (armed.which != which || !std::strstr(path, armed.pathpart))
        return false;
    ++injected;
    errno = armed.error;
    return true;
}

void inject(const injection& fault)
{
    real = host;
    armed = fault;
    host.open = [](const char* p, int f, int m) { return hit(call::open, p) ? -1 : real.open(p, f, m); };
    host.fdopen = [](int fd, const char* m) { return hit(call::fdopen) ? nullptr : real.fdopen(fd, m); };
    host.fopen = [](const char* p, const char* m) { return hit(call::fopen, p) ? nullptr : real.fopen(p, m); };
    host.fread = [](void* d, std::size_t s, std::size_t n, std::FILE* f) {
        return hit(call::fread) ? std::size_t{0} : real.fread(d, s, n, f);
    };
    host.fwrite = [](const void* d, std::size_t s, std::size_t n, std::FILE* f) {
        return hit(call::fwrite) ? std::size_t{0} : real.fwrite(d, s, n, f);
    };
    // A failing close still releases the stream, as the host's does.
    host.fclose = [](std::FILE* f) {
        int result = real.fclose(f);
        return hit(call::fclose) ? EOF : result;
    };
    host.opendir = [](const char* p) { return hit(call::opendir, p) ? nullptr : real.opendir(p); };
    host.readdir = [](DIR* d) { return hit(call::readdir) ? nullptr : real.readdir(d); };
    host.lstat = [](const char* p, struct stat* s) { return hit(call::lstat, p) ? -1 : real.lstat(p, s); };
    host.mkdir = [](const char* p, int m) { return hit(call::mkdir, p) ? -1 : real.mkdir(p, m); };
    host.rmdir = [](const char* p) { return hit(call::rmdir, p) ? -1 : real.rmdir(p); };
    host.unlink = [](const char* p) { return hit(call::unlink, p) ? -1 : real.unlink(p); };
    host.rename = [](const char* f, const char* t) { return hit(call::rename, f) ? -1 : real.rename(f, t); };
    host.chdir = [](const char* p) { return hit(call::chdir, p) ? -1 : real.chdir(p); };
    host.writable = [](const char* p) { return hit(call::writable, p) ? -1 : real.writable(p); };
}

int openfds()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

struct faultcase {
    const char* name;
    bytes before;   // served without a fault, to set the scene
    injection fault;
    bytes request;  // served with the fault armed
    bytes reply;    // what the client gets for it
    const char* line; // the error channel afterwards
    std::function<void(const std::filesystem::path&)> after = nullptr; // the host tree afterwards
};

class HostFaults : public tree {};

TEST_F(HostFaults, EachFailureGivesItsStatusAndTheServerGoesOn)
{
    const bytes game = {'L', 'O', 'A', 'D', 'M', 'E'};
    const std::vector<faultcase> cases = {
        {"save, disk full at creation", {}, {call::open, ENOSPC}, openrequest(1, "NEW"), {0x06},
         "72, PARTITION FULL,000,000,000\r",
         [](const auto& dir) { EXPECT_FALSE(std::filesystem::exists(dir / "new,prg")); }},
        {"save, read-only file system", {}, {call::open, EROFS}, openrequest(1, "NEW"), {0x06},
         "26, WRITE PROTECT ON,000,000,000\r"},
        {"save, access denied", {}, {call::open, EACCES}, openrequest(2, "DATA,S,W", true), {0x06},
         "27, ACCESS DENIED,000,000,000\r"},
        {"replace, access denied", {}, {call::open, EACCES}, openrequest(1, "@0:GAME"), {0x06},
         "27, ACCESS DENIED,000,000,000\r",
         [&](const auto& dir) { EXPECT_EQ(content(dir / "game.prg"), "LOADME") << "the old file is untouched"; }},
        {"load, access denied", {}, {call::fopen, EACCES}, openrequest(0, "GAME"), {0x06},
         "27, ACCESS DENIED,000,000,000\r"},
        {"load, I/O error at open", {}, {call::fopen, EIO}, openrequest(0, "GAME", true), {0x06},
         "23, READ ERROR,000,000,000\r"},
        {"load, entry whose status fails", {}, {call::lstat, EIO, "game.prg"}, openrequest(0, "GAME"), {0x06},
         "62, FILE NOT FOUND,000,000,000\r"},
        {"load, directory unreadable", {}, {call::opendir, EACCES}, openrequest(0, "GAME"), {0x02},
         "27, ACCESS DENIED,000,000,000\r"},
        {"listing, directory unreadable", {}, {call::opendir, EACCES}, openrequest(0, "$"), {0x02},
         "27, ACCESS DENIED,000,000,000\r"},
        {"raw listing, I/O error", {}, {call::opendir, EIO}, openrequest(2, "$", true), {0x02},
         "23, READ ERROR,000,000,000\r"},
        // A directory whose reading fails part-way: the listing is not told as complete.
        {"listing, read error in the directory", {}, {call::readdir, EIO}, openrequest(0, "$"), {0x00},
         "23, READ ERROR,000,000,000\r"},
        {"raw listing, read error in the directory", {}, {call::readdir, EIO}, openrequest(3, "$", true), {0x00},
         "23, READ ERROR,000,000,000\r"},
        {"read block, I/O error", openrequest(0, "GAME"), {call::fread, EIO}, readrequest(0, 254),
         {0x00, 0xFF, 0xFF, 0x00}, "23, READ ERROR,000,000,000\r"},
        // A short host write is told by the status byte 0x02; the error channel keeps its line.
        {"write block, disk full", openrequest(1, "NEW"), {call::fwrite, ENOSPC}, writerequest(1, {1, 2, 3}),
         {0x00, 0x02}, "72, PARTITION FULL,000,000,000\r",
         [](const auto& dir) { EXPECT_EQ(content(dir / "new,prg"), ""); }},
        {"write block, read-only file system", openrequest(1, "NEW"), {call::fwrite, EROFS},
         writerequest(1, {1, 2, 3}, true), {0x00, 0x02}, "26, WRITE PROTECT ON,000,000,000\r"},
        // The final write-out of a close is not reported: the acknowledgement has gone.
        {"close, write-out fails", openrequest(1, "NEW") + writerequest(1, {7}), {call::fclose, ENOSPC},
         closerequest(1), {0x00}, "00, OK,000,000,000\r",
         [](const auto& dir) { EXPECT_EQ(content(dir / "new,prg"), "\x07") << "the acknowledged block"; }},
        {"MD, disk full", {}, {call::mkdir, ENOSPC}, openrequest(15, "MD:NEW"), {0x02},
         "72, PARTITION FULL,000,000,000\r"},
        {"MD, read-only file system", {}, {call::mkdir, EROFS}, openrequest(15, "MD:NEW"), {0x02},
         "26, WRITE PROTECT ON,000,000,000\r"},
        {"S, read-only file system", {}, {call::unlink, EROFS}, openrequest(15, "S:GAME"), {0x02},
         "26, WRITE PROTECT ON,000,000,000\r",
         [](const auto& dir) { EXPECT_TRUE(std::filesystem::exists(dir / "game.prg")); }},
        {"S, access denied", {}, {call::unlink, EACCES}, openrequest(15, "S:GAME=P"), {0x02},
         "27, ACCESS DENIED,000,000,000\r"},
        // A file the server may not write is to be loaded only, whoever may write its directory:
        // scratch and rename refuse it as the replace does.
        {"S, a file the server may not write", {}, {call::writable, EACCES, "game.prg"}, openrequest(15, "S:GAME=P"),
         {0x02}, "27, ACCESS DENIED,000,000,000\r",
         [](const auto& dir) { EXPECT_EQ(content(dir / "game.prg"), "LOADME"); }},
        {"R, a file the server may not write", {}, {call::writable, EPERM, "game.prg"}, openrequest(15, "R:SHIP=GAME"),
         {0x02}, "27, ACCESS DENIED,000,000,000\r",
         [](const auto& dir) {
             EXPECT_EQ(content(dir / "game.prg"), "LOADME");
             EXPECT_FALSE(std::filesystem::exists(dir / "ship.prg"));
         }},
        {"RD, access denied", {}, {call::rmdir, EACCES}, openrequest(15, "RD:SUB"), {0x02},
         "27, ACCESS DENIED,000,000,000\r",
         [](const auto& dir) { EXPECT_TRUE(std::filesystem::is_directory(dir / "sub")); }},
        {"CD, I/O error", {}, {call::chdir, EIO}, openrequest(15, "CD:SUB"), {0x02},
         "23, READ ERROR,000,000,000\r"},
        {"R, read-only file system", {}, {call::rename, EROFS}, openrequest(15, "R:SHIP=GAME"), {0x02},
         "26, WRITE PROTECT ON,000,000,000\r",
         [](const auto& dir) { EXPECT_FALSE(std::filesystem::exists(dir / "ship.prg")); }},
        // A copy that fails at any step leaves nothing of the new file.
        {"C, disk full while writing", {}, {call::fwrite, ENOSPC}, openrequest(15, "C:TWO=GAME,GAME"), {0x02},
         "72, PARTITION FULL,000,000,000\r",
         [](const auto& dir) { EXPECT_FALSE(std::filesystem::exists(dir / "two.prg")); }},
        {"C, I/O error reading a source", {}, {call::fread, EIO}, openrequest(15, "C:TWO=GAME"), {0x02},
         "23, READ ERROR,000,000,000\r",
         [](const auto& dir) { EXPECT_FALSE(std::filesystem::exists(dir / "two.prg")); }},
        {"C, source unreadable", {}, {call::fopen, EACCES}, openrequest(15, "C:TWO=GAME"), {0x02},
         "27, ACCESS DENIED,000,000,000\r",
         [](const auto& dir) { EXPECT_FALSE(std::filesystem::exists(dir / "two.prg")); }},
        {"C, write-out at close fails", {}, {call::fclose, ENOSPC}, openrequest(15, "C:TWO=GAME"), {0x02},
         "72, PARTITION FULL,000,000,000\r",
         [](const auto& dir) { EXPECT_FALSE(std::filesystem::exists(dir / "two.prg")); }},
        {"C, creation refused", {}, {call::open, EACCES}, openrequest(15, "C:TWO=GAME"), {0x02},
         "27, ACCESS DENIED,000,000,000\r",
         [](const auto& dir) { EXPECT_FALSE(std::filesystem::exists(dir / "two.prg")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetchannels();
        std::filesystem::remove_all(root / "sub");
        for (const auto& entry : std::filesystem::directory_iterator(root))
            if (entry.path().filename() != "fenneld.log")
                std::filesystem::remove_all(entry.path());
        put(root / "game.prg", "LOADME");
        std::filesystem::create_directory(root / "sub");
        std::filesystem::current_path(root);

        exchange(c.before);
        injected = 0;
        inject(c.fault);
        bytes reply = exchange(c.request);
        host = real;
        EXPECT_GT(injected, 0) << "the fault was never reached";
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(readerrorchannel(), c.line);
        if (c.after)
            c.after(root);
        // The file that failed to load or save loads now that the host behaves.
        memlink::reset();
        EXPECT_EQ(exchange(openrequest(0, "GAME")), bytes{0x00}) << "the server no longer serves";
        bytes data = exchange(readrequest(0, 254));
        EXPECT_EQ(bytes(data.begin() + 3, data.end() - 1), game) << "a later read lost bytes";
    }
    std::printf("host faults: %zu kinds injected through the seam, %s\n", cases.size(),
                HasFailure() ? "NOT ALL SURVIVED" : "all survived");
}

// A descriptor whose stream cannot be made is closed; the created file stays on the host.
TEST_F(HostFaults, FailedStreamReleasesItsDescriptor)
{
    // A search first, so that the descriptors the drive keeps for good (the directory watch)
    // are open before the count.
    EXPECT_EQ(exchange(openrequest(0, "NOSUCH")), bytes{0x06});
    int before = openfds();
    inject({call::fdopen, EMFILE});
    EXPECT_EQ(exchange(openrequest(1, "NEW")), bytes{0x06});
    host = real;
    EXPECT_EQ(openfds(), before) << "descriptor leaked";
    EXPECT_EQ(channelmode[1], &closedchannel);
    EXPECT_TRUE(std::filesystem::exists(root / "new,prg"));
    char line[64];
    std::snprintf(line, sizeof line, "80, UNKNOWN ERROR,%03d,000,000\r", EMFILE);
    EXPECT_EQ(readerrorchannel(), line);
}

} // namespace
