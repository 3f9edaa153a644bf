// One table of operations per kind of directory the drive stands in: a host directory, or a
// disk image entered as if it were one. The command, open and listing code above it resolves a
// path, asks opsfor() which kind it leads to, and calls through the table by name; no field is
// ever empty (an operation a kind cannot do answers its own status).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "drive/drive.h"

inline constexpr std::size_t hostnamesize = 256; // a host name and its terminator

// The parts of a file specification after path resolution and convertfilename.
struct filespec {
    unsigned char name[17];
    unsigned char type[4];
    unsigned char mode; // 'R' or 'W' as the channel decides
    // "NAME,L," and a length byte: a relative file of that record length. The byte is taken raw
    // (any of 1-255) before the name is split; relative without a length (0) is "NAME,L," alone,
    // whose length byte was 0x00 and ended the name. The type stays "*" unless one is given: the
    // kind looks for a relative file of the name, and tells a file of another type by 64
    // (relopenstatus, drive/relfile.h).
    bool relative = false;
    unsigned recordlength = 0;
};

// The name and type patterns of a "$" listing ("*" when not given); dated for "$=T", whose
// lines show each entry's date. after and before are the bounds "$=T>date" and "$=T<date" set,
// each a date as a count of minutes (drive/listing.cpp); the defaults bound nothing.
inline constexpr std::uint32_t nobound = 0xFFFFFFFF;
struct patterns {
    unsigned char name[17];
    unsigned char type[4];
    bool dated = false;
    std::uint32_t after = 0, before = nobound;
};

// What the log line of a rename or a copy shows: the quoted host paths of the files found (or
// the client's names through c64toascii when none was), and the host name of the new file.
inline constexpr std::size_t fromlogsize = 2048;
struct movelog {
    char from[fromlogsize] = "";
    char to[hostnamesize] = "";
};
// The most sources one copy command can name: a text of 255 bytes.
inline constexpr std::size_t maxsources = 128;

struct dirops {
    // Find the first directory-like entry of the directory at path whose name and type match
    // the component's patterns, for path resolution; its host name goes to hostname. False,
    // with the error channel set and the log told, when the directory cannot be read.
    bool (*subdir)(const char* path, const patterns& want, char (&hostname)[hostnamesize], bool& found);
    // Bind channel 0 to 14 to the first file that the specification names, for reading or
    // (replace: '@') for writing: the kind of open file and its state. Writes the "Open" log
    // line.
    openresult (*open)(int channel, const char* path, const filespec& spec, bool replace);
    // Fill the channel's buffer with the BASIC or the raw listing.
    openresult (*listbasic)(int channel, const char* path, const patterns& want);
    openresult (*listraw)(int channel, const char* path);
    // Make the directory at path the drive's current directory (it has been resolved).
    void (*chdir)(const char* path);
    // Leave the current directory (this kind's) for the one that holds it: CD and left arrow.
    void (*parent)();
    // Make a directory; logname gets the name the log line shows after the path. False when the
    // directory could not be read (reported: the command ends there, with no line of its own).
    bool (*mkdir)(const char* path, const unsigned char* name, char (&logname)[hostnamesize]);
    // Scratch files (flag 0) or remove a directory (flag 1) matching name and type; logname as
    // for mkdir.
    bool (*remove)(const char* path, const unsigned char* name, const unsigned char* type, int flag,
                   char (&logname)[hostnamesize]);
    // Rename the first regular file whose name and type match old to newname (a plain name of
    // 16 bytes at most), never over a file that exists. False when the directory could not be
    // read (reported: the command ends there, with no line of its own).
    bool (*rename)(const char* path, const unsigned char* newname, const patterns& old, movelog& log);
    // Copy the first regular file matching each source, in order, into a new file newname of
    // the first source's type; a copy that fails leaves nothing of the new file. False as for
    // rename.
    bool (*copy)(const char* path, const unsigned char* newname, std::span<const patterns> sources, movelog& log);
    // N:NAME,ID (id "" for N:NAME): format the image, or in a host directory make a new blank
    // image; logname gets what the log line shows after the path. False as for rename.
    bool (*newdisk)(const char* path, const unsigned char* name, const unsigned char* id, char (&logname)[hostnamesize]);
    // V: bring the allocation in line with the files (inside an image: the BAM rebuilt from the
    // closed files' chains, unclosed entries removed); the status line tells the outcome.
    void (*validate)(const char* path);
    // L: toggle the lock of the first file matching name and type (locked gets its new state);
    // logname as for mkdir. False as for rename.
    bool (*lock)(const char* path, const unsigned char* name, const unsigned char* type, char (&logname)[hostnamesize],
                 bool& locked);
};

// The host directory, and a disk image entered as a directory.
extern const dirops hostdir;
extern const dirops imagedir;
extern const dirops tapedir; // a tape archive, entered like an image, read-only
extern const dirops zipdir;  // a ZIP archive's folder, read-only
extern const dirops lynxdir; // a Lynx archive, entered like a tape, read-only

// The drive's current directory is the process's working directory, and, once CD has entered
// an image or an archive, the path from there to it: the host name of the file entered, then
// the folders and members inside it ("games.zip/disk1.d64"; "" when none).
extern char currentimage[hostpathsize];
// The current directory as a resolved host path: "" or currentimage and '/'.
void currentpath(char (&path)[hostpathsize]);

// The kind of directory a resolved host path ("" or ending in '/') leads to.
const dirops& opsfor(const char* path);
