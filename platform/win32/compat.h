// What the MinGW C runtime lacks of POSIX and the portable code relies on: symbolic links in
// st_mode (hostfs's lstat sets them from the file attributes) and localtime_r.
#pragma once

#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode) & S_IFMT) == S_IFLNK)
#endif
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif
