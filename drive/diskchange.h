// Disk changes for programs on several disks: a swap list names the disks, one a line, each as
// CD takes it from the list's folder; the PC side steps through it between requests.
#pragma once

#include <cstddef>

inline constexpr std::size_t diskshownsize = 64; // what the panel shows of the disk entered

// XS:NAME takes the swap list NAME, a host file (inside an image: beside it); XS drops it.
void do_swaplist(unsigned char* text);
// Step through the list (+1 next, -1 previous; home: from its first disk), entering the disk as
// CD would and skipping lines that name nothing there; without a list taken, autoswap.lst of the
// current host folder is taken. Logged either way; false when the drive stayed where it was.
// shown gets the disk entered and its place in the list, for the panel.
bool changedisk(int steps, bool home, char (&shown)[diskshownsize]);
// A CD typed on the Commodore drops a list that was found as autoswap.lst, not one taken by XS.
void forgetautoswap();
