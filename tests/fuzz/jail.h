// A host seam that confines every path to one temporary tree, so that fuzzed drive commands
// ('MD//:X', 'S//..', 'R//:X=Y', 'CD//') act on that tree and never on the machine. Paths are resolved by
// the kernel with the tree as the root (openat2 RESOLVE_IN_ROOT): '/' is the tree's root, '..'
// stops there, and symbolic links cannot lead out. Relative paths start at the jail's own
// current directory, which follows the seam's chdir.
#pragma once

#include <string>

namespace jail {

// Create the tree under $TMPDIR (once per process), fill it with the fixture and make it the
// seam's root and current directory. The log goes to /dev/null.
void enter();
// Put the fixture back as it was and return to its root: every input starts alike.
void restore();
// Close every channel's stream and bring the channel table and the error channel back to
// their state after start-up.
void resetchannels();
// The tree's real location on the host, for checks.
const std::string& root();

} // namespace jail
