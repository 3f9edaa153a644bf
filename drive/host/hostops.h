// The host directory's operations that have files of their own; hostdir.cpp puts them in its
// table with the rest.
#pragma once

#include <cstdint>

#include "drive/dirops.h"
#include "drive/listing.h"

bool hostrename(const char* path, const unsigned char* newname, const patterns& old, movelog& log);
bool hostcopy(const char* path, const unsigned char* newname, std::span<const patterns> sources, movelog& log);
bool hostnewdisk(const char* path, const unsigned char* name, const unsigned char* id, char (&logname)[hostnamesize]);
// Copy a host name whole; false when it cannot be held (only on hosts with longer names).
bool keephostname(char (&out)[hostnamesize], const char* name);
// Path resolution's pick among the entries of a walk over a folder (a host directory, or a
// folder inside an archive), as the walk's visitor: true, to stop, at a directory of the name,
// which wins; else found and image (false before the walk) at the first image, tape or archive
// whose listed name matches. Its host name goes to hostname. A type in the component
// ("GAMES=D64") passes over the entries of other types, so that an image is reached by its name
// however a directory of the same name is called.
struct walkentry;
bool picksubdir(walkentry& entry, const patterns& want, char (&hostname)[hostnamesize], bool& found, bool& image);
// A "$" listing of a folder's entries (a host folder, or a folder inside an archive), line by line
// as the walk's visitor. Once the buffer has room for only one more line and the closing one, the
// next line waits: it goes in when it is the last, else a line counting what is left out takes its
// place. listfolderend puts in the one or the other and gives the blocks the lines listed count.
struct foldertally {
    std::uint32_t total = 0, waitingblocks = 0;
    std::uint32_t left = 0; // lines left out, the waiting one among them
    listline waiting{};
    bool full = false;
};
void listfolderentry(int channel, walkentry& entry, const patterns& want, foldertally& tally);
std::uint32_t listfolderend(int channel, const patterns& want, foldertally& tally);
// A regular file the server may not write: the Commodore may LOAD it, but scratch, rename and
// replace (@0:) all answer 27 for it, even where the server may write its directory.
bool lockedfile(const char* path);

// The host files the channels hold open, by identity (drive/host/hostchannel.cpp): a channel
// notes the file open on fd, and forgets it at its close.
void notehostfile(int channel, int fd, bool writing);
void forgethostfile(int channel);
// The same for the file at hostpath, when one is there.
void notehostpath(int channel, const char* hostpath);
// Whether a channel holds the file at hostpath open (writers: one that writes it). No command
// changes such a file: it answers 60, as a drive does for an open file.
bool hostfileopen(const char* hostpath, bool writers);

// SAVEs into host folders (drive/host/hostsave.cpp), written under a hidden name until their close.
// Open a new file for hostpath (replaces: an @0: of the file there, whose first keep bytes, a
// PC64 header, the new one starts with) and bind it to the channel; the error channel set.
unsigned char hostsave(int channel, const char* hostpath, bool replaces, long long keep);
// At the channel's close, after its stream's: the file put under its name, over the old one for
// an @0: (a failure told on the error channel and the log), or, after cutsave, left where it is.
void endsave(int channel);
void cutsave(int channel);
// Whether a channel's SAVE is going to hostpath; whether a host name is a SAVE's hidden one.
bool savegoingto(const char* hostpath);
bool savepartname(const char* name);

// Relative files as PC64 .r00 files (drive/host/hostrelfile.cpp).
// A host name of the form NAME.Rnn.
bool r00named(const char* hostname);
// Open the .r00 file at hostpath and bind the channel to its records; relative and asked as
// the open's specification has them. The open's status byte, the error channel set.
unsigned char openr00(int channel, const char* hostpath, bool relative, unsigned asked);
// The host name of a new .r00 file for the Commodore name in the directory at path: the name
// in its host form, then ".r" and the first two digits no entry has. False when none is free.
bool freer00name(const char* path, const unsigned char* name, char (&hostname)[hostnamesize]);
// Create the .r00 file at hostpath (never over one), its header naming name with recordlength
// bytes a record, and bind the channel to it, with no records yet.
unsigned char creater00(int channel, const char* hostpath, const unsigned char* name, unsigned recordlength);
// The blocks a drive gives a relative file of datasectors sectors of records: those and its
// side sectors.
std::uint32_t relblocks(std::uint32_t datasectors);
