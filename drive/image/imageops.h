// The image's operations that have files of their own; imagedir.cpp puts them in its table
// with the rest.
#pragma once

#include "drive/dirops.h"

bool imagerename(const char* path, const unsigned char* newname, const patterns& old, movelog& log);
bool imagecopy(const char* path, const unsigned char* newname, std::span<const patterns> sources, movelog& log);
bool imagelock(const char* path, const unsigned char* name, const unsigned char* type, char (&logname)[hostnamesize],
               bool& locked);
bool imagenewdisk(const char* path, const unsigned char* name, const unsigned char* id, char (&logname)[hostnamesize]);
// V inside an image: the BAM rebuilt from the chains of the closed files, unclosed entries
// removed. A damaged image (a loop, a link off the disk or onto a reserved track, a sector of
// two files, a broken directory chain) is left as it is with 71; an image another channel
// writes into with 60.
void imagevalidate(const char* path);
// Logs the open of a file inside an image or a tape archive; false, with 34 on the error
// channel, when the request names no file.
bool announceopen(int channel, const char* path, const filespec& spec);
// Entering and leaving an image, the same for a tape archive.
void imagechdir(const char* path);
void imageparent();
// Open a relative file in an image: the one of that name (its record length as asked, when
// asked), or a new one of spec.recordlength bytes a record. Binds the relative-file channel.
openresult imagerelopen(int channel, const char* path, const filespec& spec);
