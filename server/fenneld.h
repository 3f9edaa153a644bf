// The request server: the four request handlers, the command loop, start and shutdown.
#pragma once

#include <cstddef>

#include "resources/version.h"
#include "state/channels.h"

inline constexpr char argp_program_version[] = "fenneld " FENNELD_VERSION;
inline constexpr char logfilename[] = "fenneld.log";

// Request handlers; crc is 0 for the plain form, 1 for the CRC-8 form.
void openfile(int crc);
void closefile(int crc);
void readfile(int crc);
void writefile(int crc);

// Close every open channel as a CLOSE request does (a SAVE completed, its entry closed in an
// image), one log line each: the worker's last work before an orderly stop, between requests.
void closeopenfiles();

// Worker thread entry: the command loop. Never returns.
[[noreturn]] void SkylarkLoop(void* param);
// Make the disk change the PC side has asked for, if any (between requests); false when none
// was asked.
bool changedisks();
// Look a command byte up in the dispatch table and serve it (not 0x00).
void dispatch(unsigned char command);

// The command line, start-up binding and log: -h, --help and --version answer and end; the serial
// line takes its device; any other argument ends the program with exit status 2.
void init(int argc, char** argv);
// Orderly shutdown, also the SIGTERM and SIGINT handler: "Terminated." and exit status 0.
[[noreturn]] void terminate(int sig);
// The same shutdown when the link is gone for good, run by the worker: the link has logged why,
// standard error gets why once the terminal is given back; exit status 1.
[[noreturn]] void linklost(const char* why);

// Data bytes moved over the link since start (shown by the status window).
void countbytes(std::size_t n);
