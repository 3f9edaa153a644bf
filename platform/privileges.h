// Root's rights, which the port instructions need, given up once the ports are open.
#pragma once

// Run as root, become for good, with that user's groups: the user who started the program where
// it is set-user-ID root; else the user who ran it through sudo (SUDO_UID, SUDO_GID); else the
// owner of the folder served. A program run without root gives up the capabilities it was given
// (CAP_SYS_RAWIO on the program file); one run by root for a folder root owns stays as it is.
// Ends the program when the change fails.
void giveuproot();
