// The drive's clock: the host's local time, moved by what T-W last set (the host clock itself
// is never changed), as a drive with a clock of its own keeps the time it was given. Read by
// T-R and written into the entries a SAVE or a copy makes in a disk image.
#pragma once

#include <cstddef>
#include <ctime>

// The drive's clock now, as local broken-down time; false when the host cannot place it.
bool driveclock(std::tm& out);

// "T-R" and a form letter: the next read of channel 15 delivers the time in that form instead
// of the status line. "T-W", the letter and the time in that form: the clock set, 00.
//   A  "SUN. 01/20/08 01:23:45 PM" CR (day TUES and THUR in four letters, the others with '.')
//   I  "2008-01-20T13:23:45 SUN" CR
//   D  9 bytes: day of the week (0 Sunday), year - 1900, month, day, hour 1-12, minute,
//      second, 0 AM / 1 PM, CR
//   B  as D, but the year modulo 100 and every byte BCD
// A two-digit year below 80 is 20xx, as is a D year below 80. T-W takes the day of the week it
// is given for nothing: the date tells it. A letter of no form, or a time that is no date,
// answers 30. The D and B forms are binary, so the text is taken by its length.
void do_clock(unsigned char* text, std::size_t length);
