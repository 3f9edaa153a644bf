// Drive commands on channel 15: recognised by their leading bytes, run against the host, and
// answered only through the status line.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drive/clock.h"
#include "drive/diskchange.h"
#include "drive/dirops.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr unsigned char leftarrow = 0x5F; // PETSCII left arrow: the parent directory
constexpr unsigned char shiftedp = 0xD0;  // PETSCII shifted P: the partition command

// The directory the command acts in and one host name in it.
struct target {
    char path[hostpathsize] = "";
    char hostname[hostnamesize] = "";
};

bool hascolon(const unsigned char* text) { return std::strchr(reinterpret_cast<const char*>(text), ':'); }

// The rows of the recognition table, in its order.

void changedirectory(unsigned char* text, std::size_t)
{
    text[2] = ':';
    do_chdir(text + 2);
}

void makedirectory(unsigned char* text, std::size_t) { do_mkdir(text); }
void removedirectory(unsigned char* text, std::size_t) { do_scratch(text, 1); }
void scratch(unsigned char* text, std::size_t) { do_scratch(text, 0); }

void parentdirectory(unsigned char*, std::size_t)
{
    char path[hostpathsize];
    currentpath(path);
    opsfor(path).parent();
    forgetautoswap();
    logcommand("Chdir \"..\"\n");
}

void partition(unsigned char* text, std::size_t)
{
    // The byte after the one that follows the shifted P; a text that ends sooner gives 0
    // instead of a byte read past its end.
    unsigned char number = text[2] ? text[3] : 0;
    seterror(dos::partition, 1);
    lfprintf("Change to partition %d\n", static_cast<int>(static_cast<signed char>(number)));
}

void identify(unsigned char*, std::size_t)
{
    seterror(dos::version, 0);
    lfprintf("Identify device\n");
}

void initialize(unsigned char*, std::size_t)
{
    seterror(dos::ok, 0);
    lfprintf("Initialize\n");
}

void validate(unsigned char*, std::size_t)
{
    char path[hostpathsize];
    currentpath(path);
    opsfor(path).validate(path);
    if (path[0])
        logcommand("Validate \"%s\"\n", path);
    else
        logcommand("Validate\n");
}

void renamefile(unsigned char* text, std::size_t) { do_rename(text); }
void lockfile(unsigned char* text, std::size_t) { do_lock(text); }
void copyfiles(unsigned char* text, std::size_t) { do_copy(text); }
void newdisk(unsigned char* text, std::size_t) { do_newdisk(text); }

void swaplist(unsigned char* text, std::size_t) { do_swaplist(text); }

void unknown(unsigned char*, std::size_t) { seterror(dos::unknowncommand, 0); }

// The empty command only completes the open request's log line.
void empty(unsigned char*, std::size_t) { lfprintf("\n"); }

struct commandrow {
    bool (*fits)(const unsigned char* t);
    void (*run)(unsigned char* text, std::size_t length);
};

// Tested in order; the first row that fits runs. Only leading bytes are looked at.
constexpr commandrow commands[] = {
    {[](const unsigned char* t) { return t[0] == 'C' && t[1] == 'D' && (t[2] == ':' || t[2] == '/'); },
     changedirectory},
    {[](const unsigned char* t) { return t[0] == 'M' && t[1] == 'D'; }, makedirectory},
    {[](const unsigned char* t) { return t[0] == 'R' && t[1] == 'D'; }, removedirectory},
    {[](const unsigned char* t) { return t[0] == 'S' && t[1] != '-'; }, scratch},
    {[](const unsigned char* t) { return t[0] == 'C' && t[1] == 'D' && t[2] == leftarrow; }, parentdirectory},
    {[](const unsigned char* t) { return t[0] == 'C' && t[1] == shiftedp; }, partition},
    {[](const unsigned char* t) { return t[0] == 'U' && t[1] == 'I'; }, identify},
    {[](const unsigned char* t) { return t[0] == 'I'; }, initialize},
    {[](const unsigned char* t) { return t[0] == 'V'; }, validate},
    {[](const unsigned char* t) { return t[0] == 'R'; }, renamefile}, // RD has been taken above
    // "CD" with anything but ':', '/' or the left arrow stays unknown, as it always was.
    {[](const unsigned char* t) { return t[0] == 'C' && t[1] != 'D'; }, copyfiles},
    {[](const unsigned char* t) { return t[0] == 'N'; }, newdisk},
    {[](const unsigned char* t) { return t[0] == 'P'; }, do_position},
    {[](const unsigned char* t) { return t[0] == 'B' && t[1] == '-'; }, do_block},
    {[](const unsigned char* t) { return t[0] == 'U' && t[1] && std::strchr("12AB", t[1]); }, do_block},
    {[](const unsigned char* t) { return t[0] == 'M' && t[1] == '-'; }, do_memory},
    {[](const unsigned char* t) { return t[0] == 'T' && t[1] == '-'; }, do_clock},
    {[](const unsigned char* t) { return t[0] == 'L'; }, lockfile},
    {[](const unsigned char* t) { return t[0] == 'X' && t[1] == 'S'; }, swaplist},
    {[](const unsigned char* t) { return t[0] != 0; }, unknown},
    {[](const unsigned char*) { return true; }, empty},
};

} // namespace

void logcommand(const char* format, ...)
{
    char line[4096];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0)
        return;
    const auto& status = buffer[errorchannel];
    const std::size_t statuslength = std::min<std::size_t>(buffbytes[errorchannel], buffersize);
    if (statuslength >= 2 && status[0] == '0' && status[1] == '0') {
        lfprintf("%s", line);
        return;
    }
    std::size_t n = std::min(static_cast<std::size_t>(length), sizeof line - 1);
    if (n > 0 && line[n - 1] == '\n')
        --n;
    if (n > 0 && line[n - 1] == '.')
        --n;
    const auto* end = std::find(status.begin(), status.begin() + statuslength, '\r');
    lfprintf("%.*s: %.*s\n", static_cast<int>(n), line, static_cast<int>(end - status.begin()),
             reinterpret_cast<const char*>(status.data()));
}

void commandchannel(unsigned char* text, std::size_t length)
{
    for (const auto& row : commands)
        if (row.fits(text)) {
            row.run(text, length);
            return;
        }
}

void do_chdir(unsigned char* spec)
{
    char path[hostpathsize];
    if (!resolv_path(spec, path, 1)) {
        seterror(dos::pathnotfound, 0);
        lfprintf("No such directory called \"%s\".\n", path);
        return;
    }
    opsfor(path).chdir(path);
    forgetautoswap();
    logcommand("Chdir to \"%s\".\n", path);
}

void do_mkdir(unsigned char* text)
{
    target t;
    if (!hascolon(text))
        seterror(dos::syntax, 0);
    else if (!resolv_path(text, t.path, 0))
        seterror(dos::pathnotfound, 0);
    else {
        unsigned char type[4], mode, state;
        convertfilename(text, ',', &state, text, type, &mode); // the name over the text
        if (!opsfor(t.path).mkdir(t.path, text, t.hostname))
            return;
    }
    if (!text[0])
        seterror(dos::noname, 0);
    logcommand("Mkdir \"%s%s\".\n", t.path, t.hostname);
}

void do_scratch(unsigned char* text, int flag)
{
    target t;
    unsigned char name[17] = "", type[4] = "";
    const unsigned char* logname = text; // what the log shows when nothing qualifies
    if (!hascolon(text))
        seterror(dos::syntax, 0);
    else if (!resolv_path(text, t.path, 0))
        seterror(dos::pathnotfound, 0);
    else {
        unsigned char mode, state;
        convertfilename(text, '=', &state, name, type, &mode);
        logname = name;
        if (!type[0]) // no type given: any type
            std::strcpy(reinterpret_cast<char*>(type), "*");
        if (!opsfor(t.path).remove(t.path, name, type, flag, t.hostname))
            return;
    }
    if (logname == text) { // not resolved: the name the client gave, as far as it went
        appendascii(t.hostname, sizeof t.hostname, logname);
        if (!flag) {
            appendascii(t.hostname, sizeof t.hostname, reinterpret_cast<const unsigned char*>(","));
            appendascii(t.hostname, sizeof t.hostname, type);
        }
    }
    if (!logname[0])
        seterror(dos::noname, 0);
    if (flag)
        logcommand("Rmdir \"%s%s\"\n", t.path, t.hostname);
    else
        logcommand("Rm \"%s%s\"\n", t.path, t.hostname);
}

void do_lock(unsigned char* text)
{
    target t;
    bool resolved = false, locked = true;
    if (!hascolon(text))
        seterror(dos::syntax, 0);
    else if (!resolv_path(text, t.path, 0))
        seterror(dos::pathnotfound, 0);
    else {
        resolved = true;
        unsigned char name[17], type[4], mode, state;
        convertfilename(text, '=', &state, name, type, &mode);
        if (!type[0]) // no type given: any type
            std::strcpy(reinterpret_cast<char*>(type), "*");
        if (!name[0])
            seterror(dos::noname, 0);
        else if (!opsfor(t.path).lock(t.path, name, type, t.hostname, locked))
            return;
    }
    if (!resolved) // the name the client gave, as far as it went
        appendascii(t.hostname, sizeof t.hostname, text);
    logcommand("%s \"%s%s\"\n", locked ? "Lock" : "Unlock", t.path, t.hostname);
}
