// Rename and copy inside a disk image.
#include "drive/imageops.h"
#include "state/channels.h"

// Not yet inside images: answered as before.
bool imagerename(const char*, const unsigned char*, const patterns&, movelog&)
{
    seterror(31, 0);
    return true;
}

bool imagecopy(const char*, const unsigned char*, std::span<const patterns>, movelog&)
{
    seterror(31, 0);
    return true;
}
