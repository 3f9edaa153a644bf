// Archives entered as directories: where a host path leads through them. A path goes on past a
// host file that is a ZIP (or a file a decoder reads as one) into its folders and members, and
// past a member that is itself a ZIP into its own; a member's bytes are inflated once and kept
// in the member cache.
#pragma once

#include "drive/dirops.h"
#include "drive/drive.h"
#include "drive/storage/membercache.h"
#include "drive/storage/storage.h"

struct archivespot {
    // The innermost file the path reaches: a ZIP when the path stands in one of its folders,
    // else the member (or host file) it ends at, decoded. Open (held) after a walk that worked.
    storage s;
    char name[hostnamesize] = ""; // the name the bytes of s are judged by ("disk.d64")
    char folder[hostpathsize] = ""; // the folder of s the path ends in: "" or "sub/dir/"
    bool infolder = false;          // the last component was a folder, not a file
    long long size = 0;             // the size of the file the path ends at (before decoding)
    memberkey key;                  // the host file the path starts in, the path of s inside it
    char shown[hostpathsize] = "";  // the path of s for log lines
};

// Walk a host path (no closing '/'): false with the error channel set and the log told.
// Without bytes, a path that ends at a member leaves it unread: spot.s is the ZIP it is in, and
// spot.name (the member's own name, as kindof takes it) and spot.size tell what it is: what a CD
// needs to know of an image it enters.
bool archivewalk(const char* hostpath, archivespot& spot, bool bytes = true);
// The longest leading part of the path that is a host regular file, when it is not the whole
// path: where an archive is entered. Its length, or 0.
std::size_t archiveprefix(const char* hostpath);
// Whether the name (judged) is of a ZIP.
bool zipnamed(const char* name);
