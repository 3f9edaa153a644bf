// Loading the port-access library by its file name and resolving its exports.
#pragma once

void* loadlibrary(const char* filename);       // nullptr on failure
void* findsymbol(void* library, const char* name); // nullptr on failure
