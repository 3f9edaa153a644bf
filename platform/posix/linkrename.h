// The rename of file systems that cannot refuse an existing name themselves: a hard link under
// the new name (which fails with EEXIST on one that exists), then the old name's removal.
#pragma once

int linkrename(const char* from, const char* to);
