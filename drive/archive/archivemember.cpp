// Members of archives: not read yet.
#include "drive/archive/archive.h"

#include "state/channels.h"
#include "state/status.h"

bool archivemember(const char*, const char*, storage&)
{
    seterror(dos::notfound, 0);
    return false;
}
