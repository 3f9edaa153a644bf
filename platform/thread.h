// The worker thread that runs the command loop; stopped at shutdown without its cooperation.
#pragma once

#include <chrono>

void startworker(void (*entry)(void*));
void stopworker();
// Sleep the calling thread for about this long, to the millisecond or better where the system
// can (the request wait's naps).
void napfor(std::chrono::microseconds length);
// Wait for ever: a thread that must not go on while another ends the process.
[[noreturn]] void parkthread();

// The orderly stop's word to the worker, so that it closes what it holds before the end: the
// shutdown asks, the worker looks at its next point between requests (and wherever it waits for
// one) and says when it is done. Asking waits up to bound_ms for that and is safe in a signal
// handler; true when the worker got there. Asked on the worker itself it does nothing.
bool askworkertostop(unsigned bound_ms);
// The worker's side: a stop has been asked (a cheap check).
bool stopasked();
// The worker is done before the stop and waits for the end of the process.
[[noreturn]] void workerstopped();

// The disk change asked from the PC side (the panel's keys, the window's buttons, SIGUSR1 and
// SIGUSR2), which the worker makes between requests: steps through the swap list (+1 the next
// disk, -1 the previous one), or with home its first disk (and the steps asked after it). Asking
// is safe in a signal handler and ends the worker's wait for a request as a stop does; asks
// that meet before the worker takes them add up.
void askdiskchange(int steps, bool home);
// The worker's side, between requests: the change asked since the last call; false when none.
bool takediskchange(int& steps, bool& home);
// What the worker's waits for a request look at: a stop or a disk change has been asked.
bool workerwanted();
