// The confining host seam of the fuzz targets.
#include "tests/fuzz/jail.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "drive/channelkinds.h"
#include "drive/dirops.h"
#include "drive/image/image.h"
#include "link/memlink.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "state/log.h"

namespace jail {
namespace {

std::string tree;     // real path of the root
int rootfd = -1;      // the root, for openat2
std::string cwd = "/"; // the seam's current directory, as seen inside the tree
bool dirty = true;     // the tree may differ from the fixture

// Where a path of the server lands: absolute paths start at the tree's root, relative ones at
// the seam's current directory. The kernel clamps '..' at the root.
std::string inside(const char* path)
{
    if (path[0] == '/')
        return path;
    return cwd + (cwd.back() == '/' ? "" : "/") + path;
}

int resolve(const char* path, int flags, int mode = 0)
{
    std::string full = inside(path);
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? static_cast<unsigned long long>(mode) : 0;
    how.resolve = RESOLVE_IN_ROOT;
    // A '..' resolved while anything on the machine renames or mounts fails with EAGAIN, as
    // the kernel cannot then vouch that it stayed inside; the answer is to ask again. Without
    // that, ".." vanished from a listing whenever other programs were busy.
    for (;;) {
        int fd = static_cast<int>(syscall(SYS_openat2, rootfd, full.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN)
            return fd;
    }
}

// Split a path into its directory (opened inside the tree) and its last component; trailing
// slashes stay on the component so that the kernel judges them as it would.
struct parent {
    int fd = -1;
    std::string last;
    bool dots = false; // the component is "." or ".."
};

parent splitparent(const char* path)
{
    parent p;
    std::string full = inside(path);
    std::size_t end = full.find_last_not_of('/');
    if (end == std::string::npos) { // the root itself
        return {resolve("/", O_PATH | O_DIRECTORY), ".", true};
    }
    std::size_t slash = full.rfind('/', end);
    std::string dir = full.substr(0, slash + 1);
    p.last = full.substr(slash + 1);
    std::string bare = full.substr(slash + 1, end - slash);
    p.dots = bare == "." || bare == "..";
    p.fd = resolve(dir.c_str(), O_PATH | O_DIRECTORY);
    return p;
}

int seamopen(const char* path, int flags, int mode)
{
    if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))
        dirty = true;
    return resolve(path, flags, mode);
}

std::FILE* seamfopen(const char* path, const char* mode)
{
    int flags = O_RDONLY;
    if (mode[0] == 'w')
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (mode[0] == 'a')
        flags = O_WRONLY | O_CREAT | O_APPEND;
    if (std::strchr(mode, '+'))
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    if (flags != O_RDONLY)
        dirty = true;
    int fd = resolve(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, mode);
    if (!stream)
        ::close(fd);
    return stream;
}

DIR* seamopendir(const char* path)
{
    int fd = resolve(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

int seamlstat(const char* path, struct stat* status)
{
    int fd = resolve(path, O_PATH | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    int result = ::fstatat(fd, "", status, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    ::close(fd);
    return result;
}

// mkdir, rmdir and unlink act on the last component inside its resolved directory. "." and
// ".." are answered as the kernel answers them, never passed on (".." of the root is outside).
int atparent(const char* path, int (*act)(int fd, const char* name, int mode), int mode, int dotserror)
{
    dirty = true;
    parent p = splitparent(path);
    if (p.fd < 0)
        return -1;
    int result = -1;
    if (p.dots)
        errno = dotserror;
    else
        result = act(p.fd, p.last.c_str(), mode);
    int saved = errno;
    ::close(p.fd);
    errno = saved;
    return result;
}

int seammkdir(const char* path, int mode)
{
    return atparent(path, [](int fd, const char* name, int m) { return ::mkdirat(fd, name, static_cast<mode_t>(m)); },
                    mode, EEXIST);
}

int seamrmdir(const char* path)
{
    return atparent(path, [](int fd, const char* name, int) { return ::unlinkat(fd, name, AT_REMOVEDIR); }, 0,
                    ENOTEMPTY);
}

int seamunlink(const char* path)
{
    return atparent(path, [](int fd, const char* name, int) { return ::unlinkat(fd, name, 0); }, 0, EISDIR);
}

// Both names inside the tree, never over an existing one, as the host's own rename.
int seamrename(const char* from, const char* to)
{
    dirty = true;
    parent a = splitparent(from), b = splitparent(to);
    int result = -1;
    if (a.fd >= 0 && b.fd >= 0) {
        if (a.dots || b.dots)
            errno = EBUSY;
        else
            result = ::renameat2(a.fd, a.last.c_str(), b.fd, b.last.c_str(), RENAME_NOREPLACE);
    }
    int saved = errno;
    if (a.fd >= 0)
        ::close(a.fd);
    if (b.fd >= 0)
        ::close(b.fd);
    errno = saved;
    return result;
}

int seamchdir(const char* path)
{
    int fd = resolve(path, O_PATH | O_DIRECTORY);
    if (fd < 0)
        return -1;
    int result = ::fchdir(fd);
    int saved = errno;
    ::close(fd);
    if (result == 0) {
        char real[4096];
        if (::getcwd(real, sizeof real) && std::strncmp(real, tree.c_str(), tree.size()) == 0) {
            const char* inside = real + tree.size();
            cwd = std::string(*inside ? inside : "/");
        } else {
            std::fprintf(stderr, "jail: current directory left the tree\n");
            std::abort();
        }
    }
    errno = saved;
    return result;
}

// The seam's current directory, as the tree's root sees it: the server makes paths absolute
// from it, and they resolve inside the tree again.
char* seamgetcwd(char* out, std::size_t size)
{
    if (cwd.size() >= size) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(out, cwd.c_str(), cwd.size() + 1);
    return out;
}

int removeentry(const char* path, const struct stat*, int, struct FTW* walk)
{
    if (walk->level > 0)
        ::remove(path);
    return 0;
}

void put(const char* name, const char* content, mode_t mode = 0644)
{
    std::string path = tree + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return;
    if (::write(fd, content, std::strlen(content)) < 0) {
    }
    ::close(fd);
}

// A blank 35-track D64 as a 1541 formats it ("FUZZ", ID "FZ"): the disk the fuzzed block and
// memory commands enter.
void blankdisk(const char* name)
{
    std::string d(174848, '\0');
    const std::size_t bam = 0x16500;
    d[bam] = 18, d[bam + 1] = 1, d[bam + 2] = 0x41;
    for (int t = 1; t <= 35; ++t) {
        int sectors = t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17;
        unsigned long map = (1ul << sectors) - 1;
        if (t == 18)
            map &= ~3ul; // the BAM and the first directory sector
        d[bam + 4 * t] = static_cast<char>(__builtin_popcountl(map));
        for (int b = 0; b < 3; ++b)
            d[bam + 4 * t + 1 + b] = static_cast<char>(map >> (8 * b) & 0xFF);
    }
    // The name padded with 0xA0, 0xA0 twice, the ID, 0xA0, the DOS type, 0xA0 four times.
    const std::string header = "FUZZ" + std::string(14, '\xA0') + "FZ" + "\xA0" + "2A" + std::string(4, '\xA0');
    d.replace(bam + 0x90, header.size(), header);
    d[0x16600 + 1] = static_cast<char>(0xFF); // 18/1: the last directory sector, empty
    std::string path = tree + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, d.data(), d.size()) < 0) {
    }
    ::close(fd);
}

void dir(const char* name, mode_t mode = 0755) { ::mkdir((tree + "/" + name).c_str(), mode); }

// The host tree of the examples: files with and without types, directories whose names the
// client must match in both cases of letters, a hidden file, a link and a pipe.
void fixture()
{
    dir("games");
    put("games/pacman.prg", "PACMAN");
    dir("games/old");
    put("games/old/frogger.prg", "FROG");
    dir("Tools");
    dir("my,dir");
    dir("my.dir");
    put("readme.txt", "read me\n");
    put("game.prg", "\x01\x08GAME");
    put("game.seq", "ABC");
    put("data,seq", "DATA");
    put(".profile", "x");
    put("what?.txt", "?");
    put("averyveryverylongname.txt", "long");
    put("locked.prg", "L", 0444);
    blankdisk("disk.d64");
    std::string full = tree + "/link.txt";
    if (::symlink("readme.txt", full.c_str()) != 0) {
    }
    full = tree + "/fifo";
    ::mkfifo(full.c_str(), 0644);
    // Five directories of 200 characters each: a path through them passes the 999-character
    // limit of a host path.
    std::string deep = "deep";
    dir(deep.c_str());
    for (char letter = 'a'; letter < 'f'; ++letter) {
        deep += "/" + std::string(200, letter);
        dir(deep.c_str());
    }
}

} // namespace

const std::string& root() { return tree; }

void enter()
{
    if (rootfd >= 0)
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fenneld-fuzz-XXXXXX";
    std::string made = pattern;
    if (!::mkdtemp(made.data())) {
        std::perror("jail: mkdtemp");
        std::abort();
    }
    char real[4096];
    if (!::realpath(made.c_str(), real)) {
        std::perror("jail: realpath");
        std::abort();
    }
    tree = real;
    rootfd = ::open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootfd < 0) {
        std::perror("jail: open");
        std::abort();
    }
    // Every process leaves its tree behind only when it crashes, for the post-mortem.
    std::atexit([] {
        ::nftw(tree.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
        ::rmdir(tree.c_str());
    });
    lfopen("/dev/null");

    host.open = seamopen;
    host.fopen = seamfopen;
    host.opendir = seamopendir;
    host.lstat = seamlstat;
    host.mkdir = seammkdir;
    host.rmdir = seamrmdir;
    host.unlink = seamunlink;
    host.rename = seamrename;
    host.chdir = seamchdir;
    host.getcwd = seamgetcwd;
    restore();
    resetchannels();
}

void restore()
{
    // Only what may have changed the tree is undone: most inputs only look.
    if (dirty) {
        ::nftw(tree.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
        fixture();
        dirty = false;
    }
    if (seamchdir("/") != 0) {
        std::perror("jail: chdir");
        std::abort();
    }
    currentimage[0] = 0; // no input starts inside an image an earlier one entered
}

void resetchannels()
{
    memlink::reset();
    for (int channel = 0; channel < nchannels; ++channel) {
        if (channelmode[channel] == &hostfilechannel && files[channel])
            std::fclose(files[channel]);
        else
            channelmode[channel]->close(channel);
        files[channel] = nullptr;
        channelmode[channel] = &closedchannel;
        buffbytes[channel] = 0;
        buffp[channel] = 0;
    }
    seterror(73, 0);
}

} // namespace jail
