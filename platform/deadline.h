// The link deadline: a one-shot timer that calls its handler when the last arming is that many
// seconds old. Arming must be cheap: it happens for every byte on the link.
#pragma once

// Install the handler (start-up step 3). It runs asynchronously to the worker.
void deadline_install(void (*expired)(int));
void deadline_arm(unsigned seconds);
void deadline_cancel();
