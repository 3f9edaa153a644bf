// Windows has no root to give up: a port driver, not the user, opens the ports to a program.
#include "platform/privileges.h"

void giveuproot() {}
