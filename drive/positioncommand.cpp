// The P command: a relative file's channel to a record.
#include "drive/drive.h"
#include "state/channels.h"
#include "state/status.h"

void do_position(unsigned char*, std::size_t) { seterror(dos::unknowncommand, 0); }
