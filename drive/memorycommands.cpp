// Memory commands: the drive's memory, read, written and (never) run.
#include "drive/drive.h"
#include "state/channels.h"
#include "state/status.h"

void do_memory(unsigned char*, std::size_t) { seterror(dos::unknowncommand, 0); }
