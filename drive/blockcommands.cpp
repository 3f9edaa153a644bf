// Block commands: sectors of the disk entered, read into and written from the channels' buffers.
#include "drive/drive.h"
#include "state/channels.h"
#include "state/status.h"

void do_block(unsigned char*, std::size_t) { seterror(dos::unknowncommand, 0); }
