// The errno that best names a Win32 error, so that start-up messages read as on POSIX.
#pragma once

int errnofor(unsigned long win32error);
