// The worker's wait for a request's first byte without a time slice (the serial line) must
// also end when an orderly stop or a disk change is asked: the ask writes a byte into a pipe whose
// reading end that wait polls beside the line.
#pragma once

// The reading end, or -1 when there is no worker (nothing will ask).
int stopwakefd();
