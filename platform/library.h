// Loading the port-access library by its file name and resolving its exports.
#pragma once

// nullptr on failure, with errno naming the cause and libraryfailure() the loader's own words.
void* loadlibrary(const char* filename);
void* findsymbol(void* library, const char* name); // nullptr on failure, as loadlibrary
// The loader's account of the last failure (the file it tried and why), or nullptr where the
// loader gives none beyond errno.
const char* libraryfailure();
