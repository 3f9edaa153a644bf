// The link contract: what every driver (clocked-bit cable, nibble cable, serial line) supplies
// to the command loop and the request handlers.
#pragma once

#include <atomic>
#include <cstddef>

// 0: no timeout; 1: the deadline passed or the client aborted; 2 (serial line only): idle.
// Written by the deadline handler while the worker polls it, so every poll reads it afresh.
extern std::atomic<unsigned char> tout;
// While nonzero the request wait sleeps between polls of the port.
extern int vtime;

// What the program takes on its command line besides -h, --help and --version: the serial
// line the device it serves ("DEVICE"), the cables nothing (nullptr).
extern const char* const linkoperand;
// The device given on the command line, before linkinit (the serial line only).
void linkdevice(const char* name);
// For --help: what the program serves over, in words, ending in a full stop.
void linkdescription(char* text, unsigned size);

// For the status window: the link and its device, each in a short line.
void linksummary(char* link, unsigned linksize, char* device, unsigned devicesize);

// Bind what the link needs at start-up (port access, or the serial port). Ends the program
// with the start-up failure message when that is impossible. Runs before the log exists.
void linkinit();
// The link's part of the orderly shutdown (the serial line flushes and closes its port).
// Bounded in time; safe to call from a signal handler.
void linkshutdown();

// The cable's name for --help, such as "the nibble cable" (cables only).
const char* cablename();
// Block until the client signals the start of a request (cables only).
void waitrequest();
// After each served request (the cables' endrequest): the quiet starts, and with it the request
// wait's schedule of naps (link/requestwait.h).
void requestserved();
// The request wait's first nap after a request (the cables): what was held back for a request
// that follows at once goes out now (the log's "ready.").
void quietbegins();
// Receive one byte; on a timeout returns 0 with tout set.
unsigned char getb();
// Send one byte; returns 0 when the client took it, nonzero when it gave up (tout set).
int sendb(unsigned char byte);
// Send a run of bytes as sendb would one by one, stopping at the first that tout ends; returns
// tout. The serial line writes the run at once, its flow control pacing it.
int sendbytes(const unsigned char* data, std::size_t length);

// The deadline handler: logs "Timeout." and sets tout.
void timeout(int sig);

// The one-second link deadline. Arming is cheap (no system call per byte): it restarts the
// count, and the deadline expires that many seconds after the last arming.
void armdeadline(unsigned seconds);
void canceldeadline();
// Cancel without stopping the timer: for the byte-at-a-time path that arms again at once.
void disarmdeadline();

// The command loop's view of the link, so that its serial variant lives in the serial driver.
// awaitcommand: wait for a request and read its command byte with the deadline cancelled
// afterwards; false when the wait or the byte failed and the loop starts again with "ready.".
bool awaitcommand(unsigned char& command);
// After awaitcommand gave false: when the link is gone for good (a serial pseudo-terminal that
// hung up), the reason for standard error, the log told already, so that the command loop ends
// the program; nullptr otherwise.
const char* linkgone();
// After every served request (and unknown byte), before the next "ready.".
void endrequest();
// Wait until everything sent so far has left the port, bounded by a deadline of the given
// seconds; false when the deadline expired first. The cables have nothing to drain.
bool drainlink(unsigned seconds);
