// The searches and names that the host directory's rename, copy and new disk share.
#pragma once

#include "drive/dirops.h"
#include "drive/host/dirwalk.h"

// The directory at path could not be read: the error channel and the log say so.
void hostcouldnotopen(const char* path);
// One more quoted name in the log's list: the host path, or the client's name when unfound.
void hostlogsource(movelog& log, const char* path, const char* hostname, const unsigned char* clientname);
// The first regular file whose name and type fields match; its host name, its type field
// (3 bytes and a 0) and where its own bytes start are kept. False when the directory cannot be
// read.
bool hostfindfile(const char* path, const patterns& want, char (&hostname)[hostnamesize], unsigned char (&type)[4],
                  long long& dataat, bool& found);
// Whether an entry of any kind lists under exactly this name and type already (the drive's
// own view of "exists"; the host's refusal of an existing host name comes on top).
bool hostfindtaken(const char* path, const unsigned char* name, const unsigned char* type, bool& taken);
// The new host name: newname in its host form, then oldname's type part as it stands (a name
// with a '.' and no type part gets a ',' after it); from a PC64 file (pc64type its listed type),
// the type after a ','.
void newhostname(const unsigned char* newname, const char* oldname, const unsigned char* pc64type,
                 char (&out)[hostnamesize]);
// path and hostname joined.
void hostjoin(char (&out)[joinedpathsize], const char* path, const char* hostname);
