// The host calls of the server, through one table, so that tests can make any of them fail.
#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

// What tells an entry's contents apart without reading them: a header read from a file is kept
// for as long as its stamp stays the same. Fields a host cannot tell are 0.
struct hoststamp {
    unsigned long long device, inode, size;
    long long modified, changed; // nanoseconds: the last write, and the last change of the entry
};

struct hostcalls {
    // Never follows a symbolic link in the last component and never waits for a special file
    // (a pipe without a reader): the server must not write through a link nor block for good.
    int (*open)(const char* path, int flags, int mode);
    std::FILE* (*fdopen)(int fd, const char* mode);
    std::FILE* (*fopen)(const char* path, const char* mode);
    std::size_t (*fread)(void* data, std::size_t size, std::size_t count, std::FILE* stream);
    std::size_t (*fwrite)(const void* data, std::size_t size, std::size_t count, std::FILE* stream);
    // The stream's position in bytes; -1 on failure.
    long long (*ftell)(std::FILE* stream);
    // Cut the file back to length bytes and put the stream's position there (undoing a write
    // the host took only in part); 0 on success.
    int (*cutback)(std::FILE* stream, long long length);
    int (*fclose)(std::FILE* stream);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    // The file-type bits of the mode of the entry readdir has just returned, as far as the
    // directory reader tells them without a status call; 0 when it does not (lstat decides).
    unsigned (*entrykind)(DIR* dir, const struct dirent* entry);
    // The stamp of the entry readdir has just returned, path being the directory's path joined
    // with its name; never follows a link. False when it cannot be read.
    bool (*entrystamp)(DIR* dir, const struct dirent* entry, const char* path, hoststamp* stamp);
    // A token for the directory at path, the same while it is the same directory, and in *quiet
    // whether the host has told of no change to it or to any entry in it since the last call
    // for that token: the host watches the directory from the first call. 0, and quiet false,
    // where the host cannot watch it (then the stamps tell).
    unsigned long long (*dirwatch)(const char* path, bool* quiet);
    int (*lstat)(const char* path, struct stat* status);
    int (*mkdir)(const char* path, int mode);
    int (*rmdir)(const char* path);
    int (*unlink)(const char* path);
    // Give a file a new name in the same directory, never over one that exists (EEXIST).
    int (*rename)(const char* from, const char* to);
    // Give a file a new name in the same directory in one step, over one that exists.
    int (*replace)(const char* from, const char* to);
    int (*chdir)(const char* path);
    int (*close)(int fd);
    // Disk images, read and written in place at a byte offset: the count moved, or -1. A
    // write is in the operating system when it returns.
    long (*pread)(int fd, void* data, std::size_t count, long long offset);
    long (*pwrite)(int fd, const void* data, std::size_t count, long long offset);
    // The size in bytes of an open file; -1 on failure.
    long long (*filesize)(int fd);
    // 0 when this process may write the file, by its effective user and groups; -1 otherwise.
    int (*writable)(const char* path);
    // The current directory's path, as the other calls take paths; nullptr when it does not
    // fit in size bytes.
    char* (*getcwd)(char* out, std::size_t size);
};

extern hostcalls host;
