// The worker thread that runs the command loop; stopped at shutdown without its cooperation.
#pragma once

void startworker(void (*entry)(void*));
void stopworker();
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
