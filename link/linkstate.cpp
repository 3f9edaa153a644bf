// State every link driver shares: the timeout flag and the deadline.
#include "link/link.h"
#include "platform/deadline.h"

// The link's second in milliseconds. Only the tests' quick programs are built with a shorter
// one (the build option FENNELD_TEST_DEADLINE_MS), for the sweeps that wait out the deadline
// at every byte; every program a user runs keeps the full second.
#ifndef FENNELD_LINK_SECOND_MS
#define FENNELD_LINK_SECOND_MS 1000
#endif
constexpr unsigned linksecond = FENNELD_LINK_SECOND_MS;
static_assert(linksecond > 0 && linksecond <= 1000);

std::atomic<unsigned char> tout{0};
int vtime = 1;

void armdeadline(unsigned seconds) { deadline_arm_ms(seconds * linksecond); }
void canceldeadline() { deadline_cancel(); }
void disarmdeadline() { deadline_disarm(); }
