// Drive emulation: the drive's model of the host file system. All client text is PETSCII.
#pragma once

#include <array>
#include <cstddef>
#include <sys/stat.h>

#include "drive/chartables.h"
#include "drive/record.h"

inline constexpr std::size_t hostpathsize = 1000; // a host path holds at most 999 characters

// Split a file specification into name (17 bytes), type (4 bytes) and mode character.
// name may be spec itself or start one byte before it: it never overtakes the byte being read.
void convertfilename(const unsigned char* spec, unsigned char separator, unsigned char* state,
                     unsigned char* name, unsigned char* type, unsigned char* mode);
// 1 when text matches pattern ('?' one byte, '*' any run), else 0.
int matchname(const unsigned char* text, const unsigned char* pattern);

// Position in a host name of its extension's separator (the last ',', or for a file also the
// last '.'; never position 0), or -1 when it has none.
std::ptrdiff_t extensionstart(const char* name, std::size_t length, bool directory);
// Build the 32-byte directory entry of a host entry from its name and its lstat status.
void createdirentry(const char* hostname, const struct stat& status, unsigned char* record);
// The parts of that entry its host name alone gives: name field, hidden flag and the type from
// the extension (a directory's name is cut only at a ','); the other bytes of those fields are 0,
// but for the rest of the host name after the name's end, as the raw listing shows it (left out,
// 0, when whole is false: a search needs the name and type alone).
void direntname(const char* hostname, bool directory, unsigned char* record, bool whole = true);
// The kind bits of the attribute byte for a host file mode (0x81 file, 0x83 directory, 0x84
// link, 0x80 anything else); the type field of a directory, link or DEL entry is set to match.
unsigned char kindattribute(unsigned mode, unsigned char* record);

// A resolved host path made absolute (the current directory before it), so that it names the same
// place after a CD; false when it does not fit in size bytes or the current directory cannot be had.
bool absolutepath(const char* hostpath, char* out, std::size_t size);
// Resolve the path part of a specification into a host path ("" or "/" then "dir/"...).
// flag 1: the whole text names a directory; 0: its last component is a file name, which is
// moved to the front of spec. Returns 1 resolved, 0 not.
int resolv_path(unsigned char* spec, char* path, int flag);

// Drive commands on channel 15; the text is changed in place. length bytes were received and a
// 0x00 follows them: most commands end at their first 0x00, the ones that carry binary
// parameters (P, M-R, M-W) are taken by the length.
void commandchannel(unsigned char* text, std::size_t length);
// Log a command's line once its outcome is known: as formatted when the status line says
// "00, OK", else with that status line in place of the closing '.', so that no line tells of
// an effect that did not happen (a scratch inside an image shows its count this way).
void logcommand(const char* format, ...) __attribute__((format(printf, 1, 2)));
void do_chdir(unsigned char* spec);
void do_mkdir(unsigned char* text);
void do_scratch(unsigned char* text, int flag);
// R:NEW=OLD and C:NEW=OLD1,OLD2,...: rename, and copy concatenating the sources.
void do_rename(unsigned char* text);
void do_copy(unsigned char* text);
// N:NAME,ID: a new disk (N:NAME keeps the ID and only clears directory and BAM).
void do_newdisk(unsigned char* text);
// P: a relative file's channel to a record and a byte in it (binary parameters).
void do_position(unsigned char* text, std::size_t length);
// B-R, B-W, B-P, B-A, B-F, U1/UA, U2/UB: sectors of the disk entered and the channels' buffers.
void do_block(unsigned char* text, std::size_t length);
// L:NAME: lock the file of the name, or unlock it when it is locked.
void do_lock(unsigned char* text);
// M-R, M-W, M-E: the drive's memory (binary parameters).
void do_memory(unsigned char* text, std::size_t length);

// What an open or a listing did: the status byte the server sends, and for a directory that
// could not be opened (status 0x02, the error channel set) its path, which the log tells of
// once the byte is out.
struct openresult {
    constexpr openresult(unsigned char byte, const char* path = nullptr) : status(byte), unopened(path) {}
    unsigned char status;
    const char* unopened;
};
// The directory at path could not be opened: the result that says so (the path is kept).
openresult unopened(const char* path);

// Build the listing for a "$" name on channel 0 to 14 into the channel's buffer: what the open
// request answers.
openresult makelisting(int channel, unsigned char* name);

// Append text to out (size bytes), never past its end; appendascii maps it through c64toascii.
void append(char* out, std::size_t size, const char* text);
void appendascii(char* out, std::size_t size, const unsigned char* text);
