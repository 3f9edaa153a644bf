// Mapping the register file named by FENNELD_PORTFILE, one source per platform.
#pragma once

// The mapped file of portfile::size bytes. A missing variable or a file that cannot be mapped
// is reported on standard error with the path and the reason, and ends the program (status 1).
unsigned char* mapregisters();
