// Member names of a ZIP as host names: UTF-8 as the drive's host names are on every host.
#pragma once

#include "drive/archive/zipread.h"
#include "drive/drive.h"

// The member's path in UTF-8 (CP437 names converted, unless the UTF-8 flag is set; '\' as
// '/', a leading '/' dropped); false for a name that cannot be one (empty, a 0 byte, too long).
bool zipmembername(const zipmember& m, char (&out)[hostpathsize]);
