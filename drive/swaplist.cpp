// Swap lists: XS:NAME takes one, XS drops it, and a disk change from the PC side enters the next,
// the previous or the first disk it names. A list is a text file, one disk a line (a folder or an
// image, as CD takes it from the list's folder), with any line ending; empty lines and lines that
// start with ';' are skipped; a first line "#PETSCII" marks the names as PETSCII, else they are
// ASCII and typed as the host names they spell.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "drive/diskchange.h"
#include "drive/dirops.h"
#include "drive/host/hostsearch.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::size_t listsize = 16384; // the bytes of a list kept; the lines after them are left out
constexpr std::size_t mostlines = 256;
constexpr std::size_t longestline = 250; // what a CD text holds after its "CD:"

// The list taken: its lines (PETSCII, each ended by 0), the folder they are read from (absolute;
// "" when there is no list), and the line entered last (-1: none yet).
std::array<unsigned char, listsize + 1> listtext;
std::array<std::uint16_t, mostlines> linestart;
std::size_t linecount = 0;
char listfolder[hostpathsize] = "";
bool automatic = false; // found as autoswap.lst: a CD drops it
long entered = -1;

std::array<unsigned char, listsize + 64> raw; // the file as read (a PC64 header before the text)

// Where the drive stands: the host's current directory and the image entered in it.
struct place {
    char folder[hostpathsize];
    char image[hostnamesize];
};

bool here(place& p)
{
    if (!host.getcwd(p.folder, sizeof p.folder))
        return false;
    std::strcpy(p.image, currentimage);
    return true;
}

void goback(const place& p)
{
    if (host.chdir(p.folder) != 0)
        lfprintf("Couldn't go back to \"%s\" after the disk change.\n", p.folder);
    std::strcpy(currentimage, p.image);
}

bool sameplace(const place& a, const place& b)
{
    return std::strcmp(a.folder, b.folder) == 0 && std::strcmp(a.image, b.image) == 0;
}

bool statusok()
{
    const auto& line = buffer[errorchannel];
    return buffbytes[errorchannel] >= 2 && line[0] == '0' && line[1] == '0';
}

const unsigned char* lineat(std::size_t i) { return listtext.data() + linestart[i]; }

// The lines of the file's text into the list; their count.
std::size_t takelines(const unsigned char* text, std::size_t length)
{
    std::size_t count = 0, kept = 0, at = 0;
    // The mark some Windows editors put before UTF-8 text is no part of the first name.
    if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF)
        at = 3;
    bool petscii = false, first = true;
    while (at < length && count < mostlines) {
        std::size_t end = at;
        while (end < length && text[end] != '\r' && text[end] != '\n')
            ++end;
        const unsigned char* line = text + at;
        std::size_t n = end - at;
        at = end + 1;
        if (first && n == 8 && std::memcmp(line, "#PETSCII", 8) == 0) {
            petscii = true;
            first = false;
            continue;
        }
        first = false;
        if (n == 0 || line[0] == ';')
            continue;
        if (n > longestline || kept + n + 1 > listsize) {
            lfprintf("Swap list: a line of %u bytes is left out.\n", static_cast<unsigned>(n));
            continue;
        }
        linestart[count++] = static_cast<std::uint16_t>(kept);
        for (std::size_t i = 0; i < n; ++i)
            listtext[kept + i] = petscii ? line[i] : topetscii[line[i]];
        listtext[kept + n] = 0;
        kept += n + 1;
    }
    return count;
}

// Read the list file hostname in the directory at path (resolved; its PC64 header, if any, ends
// at dataat) and make its folder the list's folder. False with the error channel set.
bool readlist(const char* path, const char* hostname, long long dataat)
{
    char file[joinedpathsize];
    hostjoin(file, path, hostname);
    std::FILE* stream = host.fopen(file, "rb");
    if (!stream) {
        errtochannel15(1);
        return false;
    }
    std::size_t got = host.fread(raw.data(), 1, raw.size(), stream);
    host.fclose(stream);
    std::size_t skip = dataat > 0 && static_cast<std::size_t>(dataat) < got ? static_cast<std::size_t>(dataat) : 0;
    if (got == raw.size())
        lfprintf("Swap list \"%s\": only its first %u bytes are read.\n", file, static_cast<unsigned>(raw.size() - skip));

    place before;
    bool moved = here(before) && host.chdir(path[0] ? path : ".") == 0;
    bool named = moved && host.getcwd(listfolder, sizeof listfolder);
    if (moved)
        goback(before);
    if (!named) {
        errtochannel15(1);
        listfolder[0] = 0;
        return false;
    }
    linecount = takelines(raw.data() + skip, got - skip);
    entered = -1;
    return true;
}

// A name typed with the host file's extension ("DISK1.D64"), which CD takes as DISK1,D64: its
// last part's '.' before one to three bytes becomes the type separator, the type's letters
// unshifted as the listing shows types. False when the text has no such ending.
bool extensionastype(unsigned char* text)
{
    std::size_t length = std::strlen(reinterpret_cast<char*>(text));
    std::size_t dot = length;
    for (std::size_t i = length; i-- > 0 && text[i] != '/' && text[i] != ':';)
        if (text[i] == '.') {
            dot = i;
            break;
        }
    if (dot == length || length - dot - 1 < 1 || length - dot - 1 > 3)
        return false;
    text[dot] = ',';
    for (std::size_t i = dot + 1; i < length; ++i)
        if (text[i] >= 0xC1 && text[i] <= 0xDA)
            text[i] = static_cast<unsigned char>(text[i] - 0x80);
    return true;
}

bool unshiftletters(unsigned char* text)
{
    bool changed = false;
    for (; *text; ++text)
        if (*text >= 0xC1 && *text <= 0xDA) {
            *text = static_cast<unsigned char>(*text - 0x80);
            changed = true;
        }
    return changed;
}

// Enter line i as CD enters its text from the list's folder; path gets what it resolved to.
// A line that names nothing as it stands is tried with its extension as the type (DISK1.D64),
// and then in the host's lower case (lists made where names are shown in capitals), each also
// with the extension as the type. False when none names anything there (the drive is then
// somewhere in between: the caller goes back).
bool enterline(std::size_t i, char (&path)[hostpathsize])
{
    for (int form = 0; form < 4; ++form) {
        unsigned char text[longestline + 2];
        text[0] = ':';
        std::strcpy(reinterpret_cast<char*>(text + 1), reinterpret_cast<const char*>(lineat(i)));
        if ((form & 2) && !unshiftletters(text + 1))
            return false;
        if ((form & 1) && !extensionastype(text + 1))
            continue;
        if (host.chdir(listfolder) != 0)
            return false;
        currentimage[0] = 0;
        if (!resolv_path(text, path, 1))
            continue;
        opsfor(path).chdir(path);
        return statusok();
    }
    return false;
}

// The line the drive stands in now, or -1.
long linehere()
{
    place now, there;
    if (!here(now))
        return -1;
    long found = -1;
    for (std::size_t i = 0; i < linecount && found < 0; ++i) {
        char path[hostpathsize];
        if (enterline(i, path) && here(there) && sameplace(now, there))
            found = static_cast<long>(i);
        goback(now);
    }
    return found;
}

void droplist()
{
    listfolder[0] = 0;
    linecount = 0;
    automatic = false;
    entered = -1;
}

// autoswap.lst in the current host folder, spelt in lower or in upper case.
bool takeautoswap()
{
    const patterns spellings[] = {
        {{'A', 'U', 'T', 'O', 'S', 'W', 'A', 'P', 0}, {'L', 'S', 'T', 0}},
        {{0xC1, 0xD5, 0xD4, 0xCF, 0xD3, 0xD7, 0xC1, 0xD0, 0}, {0xCC, 0xD3, 0xD4, 0}},
    };
    for (const auto& want : spellings) {
        char hostname[hostnamesize];
        unsigned char type[4];
        long long dataat = 0;
        bool found = false;
        if (!hostfindfile("", want, hostname, type, dataat, found) || !found)
            continue;
        if (!readlist("", hostname, dataat))
            return false;
        automatic = true;
        entered = linehere();
        lfprintf("Swap list \"%s/%s\" found, %u disk%s.\n", listfolder, hostname, static_cast<unsigned>(linecount),
                 linecount == 1 ? "" : "s");
        return true;
    }
    return false;
}

// The status line as it was, put back when a change leaves the drive where it was.
struct savedstatus {
    std::array<unsigned char, 300> bytes;
    std::uint16_t count, position;
};

savedstatus savestatus()
{
    savedstatus s{};
    s.count = buffbytes[errorchannel];
    s.position = buffp[errorchannel];
    std::memcpy(s.bytes.data(), buffer[errorchannel].data(), s.bytes.size());
    return s;
}

void putstatus(const savedstatus& s)
{
    std::memcpy(buffer[errorchannel].data(), s.bytes.data(), s.bytes.size());
    buffbytes[errorchannel] = s.count;
    buffp[errorchannel] = s.position;
}

long wrapped(long i, long n) { return ((i % n) + n) % n; }

} // namespace

void do_swaplist(unsigned char* text)
{
    if (!text[2]) {
        droplist();
        seterror(dos::ok, 0);
        lfprintf("Swap list dropped.\n");
        return;
    }
    char path[hostpathsize] = "";
    char hostname[hostnamesize] = "";
    bool resolved = false;
    if (!std::strchr(reinterpret_cast<char*>(text), ':')) {
        seterror(dos::syntax, 0);
    } else if (resolved = resolv_path(text, path, 0), !text[0]) {
        seterror(dos::noname, 0); // as for MD and S, an empty name whatever the path did
    } else if (!resolved) {
        seterror(dos::pathnotfound, 0);
    } else {
        // Inside an image the list is the host file beside it.
        if (&opsfor(path) != &hostdir) {
            std::size_t length = std::strlen(path);
            path[length - 1] = 0;
            char* slash = std::strrchr(path, '/');
            if (slash)
                slash[1] = 0;
            else
                path[0] = 0;
        }
        // The name as typed, of any type, or with the host's extension as its type (GAME.LST).
        patterns want[2];
        std::size_t forms = 1;
        std::size_t length = std::strlen(reinterpret_cast<char*>(text));
        std::memcpy(want[0].name, text, length < 16 ? length : 16);
        want[0].name[length < 16 ? length : 16] = 0;
        std::strcpy(reinterpret_cast<char*>(want[0].type), "*");
        unsigned char typed[longestline + 2];
        std::snprintf(reinterpret_cast<char*>(typed), sizeof typed, "%s", reinterpret_cast<char*>(text));
        if (extensionastype(typed)) {
            unsigned char mode, state;
            convertfilename(typed, ',', &state, want[1].name, want[1].type, &mode);
            forms = 2;
        }
        bool found = false;
        long long dataat = 0;
        unsigned char type[4];
        for (std::size_t i = 0; i < forms && !found; ++i)
            if (!hostfindfile(path, want[i], hostname, type, dataat, found))
                return; // the folder could not be read: told
        if (!found) {
            seterror(dos::notfound, 0);
            appendascii(hostname, sizeof hostname, text);
        } else if (readlist(path, hostname, dataat)) {
            automatic = false;
            entered = linehere();
            seterror(dos::ok, 0);
            logcommand("Swap list \"%s%s\" taken, %u disk%s.\n", path, hostname, static_cast<unsigned>(linecount),
                       linecount == 1 ? "" : "s");
            return;
        }
    }
    if (!hostname[0])
        appendascii(hostname, sizeof hostname, text);
    logcommand("Swap list \"%s%s\".\n", path, hostname);
}

bool changedisk(int steps, bool home, char (&shown)[diskshownsize])
{
    savedstatus status = savestatus();
    if (!listfolder[0] && !takeautoswap()) {
        char folder[hostpathsize] = "";
        if (!host.getcwd(folder, sizeof folder))
            std::strcpy(folder, ".");
        lfprintf("Disk change: no swap list taken, and no autoswap.lst in \"%s\".\n", folder);
        putstatus(status);
        return false;
    }
    if (linecount == 0) {
        lfprintf("Disk change: the swap list names no disk.\n");
        putstatus(status);
        return false;
    }
    place before;
    if (!here(before)) {
        lfprintf("Disk change: the current directory cannot be told.\n");
        putstatus(status);
        return false;
    }
    const long n = static_cast<long>(linecount);
    // From no disk of the list yet, the next is the first and the previous the last.
    long from = home ? 0 : entered >= 0 ? entered : steps > 0 ? -1 : 0;
    long target = wrapped(from + steps, n);
    long direction = steps < 0 ? -1 : 1;
    for (long tries = 0; tries < n; ++tries) {
        long i = wrapped(target + direction * tries, n);
        char path[hostpathsize];
        if (enterline(static_cast<std::size_t>(i), path)) {
            entered = i;
            seterror(dos::ok, 0);
            lfprintf("Disk changed to \"%s\" (%ld of %ld).\n", path, i + 1, n);
            std::size_t length = std::strlen(path);
            if (length > 1 && path[length - 1] == '/')
                path[--length] = 0;
            const char* slash = std::strrchr(path, '/');
            std::snprintf(shown, sizeof shown, "%.36s (%d/%d)", slash ? slash + 1 : path, static_cast<int>(i + 1),
                          static_cast<int>(n));
            return true;
        }
        goback(before);
        char name[hostpathsize] = "";
        appendascii(name, sizeof name, lineat(static_cast<std::size_t>(i)));
        lfprintf("Disk change: \"%s\" of the swap list is not there.\n", name);
    }
    lfprintf("Disk change: no disk of the swap list is there.\n");
    putstatus(status);
    return false;
}

void forgetautoswap()
{
    if (automatic)
        droplist();
}
