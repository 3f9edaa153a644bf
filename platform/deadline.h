// The link deadline: a one-shot timer that calls its handler when the last arming is as old as
// it asked for. Arming must be cheap: it happens for every byte on the link.
#pragma once

// Install the handler (start-up step 3). It runs asynchronously to the worker.
void deadline_install(void (*expired)(int));
// Milliseconds, so that the tests' quick programs can arm a fraction of the link's second.
void deadline_arm_ms(unsigned milliseconds);
inline void deadline_arm(unsigned seconds) { deadline_arm_ms(seconds * 1000); }
// Cancel: once it returns, the handler neither runs nor is about to.
void deadline_cancel();
// Cancel for a path that arms again at once, as sending a byte at a time does: a handler
// already on its way may still run.
void deadline_disarm();
