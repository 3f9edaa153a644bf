// The drive commands that make a file out of files, and a disk: R:NEW=OLD renames,
// C:NEW=OLD1,OLD2,... copies, N:NAME,ID makes a new disk. The text left of '=' is resolved as
// the other commands' texts are (the command letters are the prefix, and a path before NEW
// holds for both sides); right of it stand only names, each of which may carry a drive number
// ("0:OLD") as on a 1541.
#include <cstring>

#include "drive/dirops.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::size_t namelimit = 16;

bool has(const unsigned char* text, const char* bytes)
{
    return std::strpbrk(reinterpret_cast<const char*>(text), bytes) != nullptr;
}

// One source name (a drive number before ':' dropped); type as given for a rename, any for a
// copy, whose ',' separates the sources. The status that refuses it, or 0.
unsigned sourcename(const unsigned char* text, bool typed, patterns& out)
{
    if (has(text, "/"))
        return 30; // paths stand before NEW, never among the sources
    unsigned char state = 0, mode = 0;
    convertfilename(text, ',', &state, out.name, out.type, &mode);
    if (!out.name[0])
        return 34;
    if (!typed || !out.type[0])
        std::strcpy(reinterpret_cast<char*>(out.type), "*");
    return 0;
}

// Split and check the command; the status that refuses it, or 0 with the directory, the new
// name and the sources in place.
unsigned parse(unsigned char* text, bool copy, char (&path)[hostpathsize], unsigned char (&newname)[17],
               patterns (&sources)[maxsources], std::size_t& count, unsigned char*& right)
{
    unsigned char* equals = reinterpret_cast<unsigned char*>(std::strchr(reinterpret_cast<char*>(text), '='));
    right = equals ? equals + 1 : nullptr;
    if (equals)
        *equals = 0; // the left side resolves alone
    if (!has(text, ":") || !equals)
        return 30;
    bool resolved = resolv_path(text, path, 0);
    if (!text[0])
        return 34; // as for MD and S, an empty name whatever the path did
    if (!resolved)
        return 39;
    std::size_t length = std::strlen(reinterpret_cast<char*>(text));
    std::memcpy(newname, text, length < namelimit ? length : namelimit); // cut as every name is
    newname[length < namelimit ? length : namelimit] = 0;
    if (!copy) {
        count = 1;
        if (unsigned status = sourcename(right, true, sources[0]))
            return status;
    } else {
        for (unsigned char* piece = right;; ++count) {
            unsigned char* comma = reinterpret_cast<unsigned char*>(std::strchr(reinterpret_cast<char*>(piece), ','));
            if (comma)
                *comma = 0;
            if (count == maxsources)
                return 30;
            if (unsigned status = sourcename(piece, false, sources[count]))
                return status;
            if (comma)
                *comma = ','; // the text stays whole for the log
            if (!comma) {
                ++count;
                break;
            }
            piece = comma + 1;
        }
    }
    // A wildcard or a ',' could never be named again: not in a name that is made.
    if (has(newname, "*?,"))
        return 33;
    return 0;
}

void renameorcopy(unsigned char* text, bool copy)
{
    char path[hostpathsize] = "";
    unsigned char newname[17] = "";
    patterns sources[maxsources];
    std::size_t count = 0;
    unsigned char* right = nullptr;
    movelog log;
    if (unsigned status = parse(text, copy, path, newname, sources, count, right)) {
        seterror(status, 0);
        // The names as the client gave them, as far as they were read.
        std::strcpy(log.from, "\"");
        if (right)
            appendascii(log.from, sizeof log.from - 1, right);
        std::strcat(log.from, "\"");
        appendascii(log.to, sizeof log.to, newname[0] ? newname : text);
    } else {
        const dirops& ops = opsfor(path);
        bool done = copy ? ops.copy(path, newname, std::span<const patterns>(sources, count), log)
                         : ops.rename(path, newname, sources[0], log);
        if (!done)
            return;
    }
    if (copy)
        logcommand("Copy %s to \"%s%s\"\n", log.from, path, log.to);
    else
        logcommand("Rename %s to \"%s%s\"\n", log.from, path, log.to);
}

// N:NAME,ID: the name cut to 16 bytes as every name, the ID to its two bytes.
unsigned parsenewdisk(unsigned char* text, char (&path)[hostpathsize], unsigned char (&name)[17],
                      unsigned char (&id)[3])
{
    if (!has(text, ":"))
        return 30;
    bool resolved = resolv_path(text, path, 0);
    if (!text[0])
        return 34;
    if (!resolved)
        return 39;
    unsigned char* comma = reinterpret_cast<unsigned char*>(std::strchr(reinterpret_cast<char*>(text), ','));
    if (comma) {
        *comma = 0;
        std::size_t idlength = std::strlen(reinterpret_cast<char*>(comma + 1));
        if (idlength == 1)
            return 30; // an ID is two bytes
        std::memcpy(id, comma + 1, idlength < 2 ? idlength : 2);
        id[idlength < 2 ? idlength : 2] = 0;
    }
    std::size_t length = std::strlen(reinterpret_cast<char*>(text));
    std::memcpy(name, text, length < namelimit ? length : namelimit);
    name[length < namelimit ? length : namelimit] = 0;
    if (!name[0])
        return 34;
    if (has(name, "*?"))
        return 33;
    return 0;
}

} // namespace

void do_newdisk(unsigned char* text)
{
    char path[hostpathsize] = "", logname[hostnamesize] = "";
    unsigned char name[17] = "", id[3] = "";
    if (unsigned status = parsenewdisk(text, path, name, id)) {
        seterror(status, 0);
        appendascii(logname, sizeof logname, name[0] ? name : text);
    } else if (!opsfor(path).newdisk(path, name, id, logname)) {
        return;
    }
    logcommand("New disk \"%s%s\"\n", path, logname);
}

void do_rename(unsigned char* text) { renameorcopy(text, false); }
void do_copy(unsigned char* text) { renameorcopy(text, true); }
