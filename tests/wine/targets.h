// The Windows programs as targets of the end-to-end harness: run by the Wine loader in the
// prefix of this test run, reached by the native client over the 32-bit virtual cable's port
// file (named to the program by its Z:\ path) or over a pseudo-terminal mapped to COM2.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace winetests {

extern const std::filesystem::path mingwdir;   // the cross build of the programs
extern const std::filesystem::path helpersdir; // the tests' own Windows helpers
extern const std::filesystem::path prefix;   // its Wine prefix
inline constexpr int startms = 30000;        // a Wine start can take seconds

// A Linux path as the Wine side names it.
std::string winpath(const std::filesystem::path& path);
// The Wine settings of every program; display -1 runs it without an X server (no window).
std::vector<std::string> wineenv(int display);

enum class cable { clocked, nibble };

// A parallel-cable program; withlibrary false leaves the virtual cable out of the search path.
e2e::target cabletarget(const std::string& program, cable kind, char wiring, int display = -1,
                        bool withlibrary = true);
// fenneld-com with COM2 on a pseudo-terminal; present false leaves the prefix without COM2.
// The prefix has one COM2: such tests never run at the same time.
e2e::target comtarget(bool present = true);

} // namespace winetests
