// State every link driver shares: the timeout flag and the deadline.
#include "link/link.h"
#include "platform/deadline.h"

std::atomic<unsigned char> tout{0};
int vtime = 1;

void armdeadline(unsigned seconds) { deadline_arm(seconds); }
void canceldeadline() { deadline_cancel(); }
void disarmdeadline() { deadline_disarm(); }
