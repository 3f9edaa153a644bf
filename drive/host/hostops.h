// The host directory's operations that have files of their own; hostdir.cpp puts them in its
// table with the rest.
#pragma once

#include "drive/dirops.h"

bool hostrename(const char* path, const unsigned char* newname, const patterns& old, movelog& log);
bool hostcopy(const char* path, const unsigned char* newname, std::span<const patterns> sources, movelog& log);
bool hostnewdisk(const char* path, const unsigned char* name, const unsigned char* id, char (&logname)[hostnamesize]);
// A regular file the server may not write: the Commodore may LOAD it, but scratch, rename and
// replace (@0:) all answer 27 for it, even where the server may write its directory.
bool lockedfile(const char* path);
