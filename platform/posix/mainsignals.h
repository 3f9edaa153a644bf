// The signals that only the main thread takes: the shutdown signals, the terminal's job control
// (stop and continue), which the status panel answers, and the disk changes. The worker blocks
// them all.
#pragma once

#include <csignal>

void mainsignals(sigset_t& set);
