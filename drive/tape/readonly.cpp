// The pieces that a tape and a Lynx archive, both entered read-only, answer alike.
#include <cstring>

#include "drive/tape/readonly.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

constexpr unsigned char padding = 0xA0;

unsigned char shown(unsigned char c) { return c == padding || c == 0 ? ' ' : c; }

} // namespace

bool openarchive(const char* path, char (&hostpath)[hostpathsize], storage& s)
{
    std::size_t length = std::strlen(path);
    if (length < 2 || length > sizeof hostpath) {
        seterror(dos::notfound, 0);
        return false;
    }
    std::memcpy(hostpath, path, length - 1);
    hostpath[length - 1] = 0;
    return storageopen(hostpath, false, s);
}

openresult notlisted(int channel, const char* path)
{
    buffbytes[channel] = 0;
    return unopened(path);
}

bool readonlysubdir(const char*, const patterns&, char (&)[hostnamesize], bool& found)
{
    found = false;
    return true;
}

listrecord basictitle(const unsigned char* title, const char* kind)
{
    listrecord r = basicheader;
    for (std::size_t i = 0; i < titlelimit; ++i)
        r[titleat + i] = shown(title[i]);
    std::memcpy(r.data() + headertailat, kind, headertaillimit);
    return r;
}

listrecord rawtitle(const unsigned char* title)
{
    listrecord r = rawheader;
    for (std::size_t i = 0; i < titlelimit; ++i)
        r[i] = shown(title[i]);
    return r;
}

void removedname(const unsigned char* name, const unsigned char* type, int flag, char (&logname)[hostnamesize])
{
    appendascii(logname, sizeof logname, name);
    if (!flag) {
        appendascii(logname, sizeof logname, reinterpret_cast<const unsigned char*>(","));
        appendascii(logname, sizeof logname, type);
    }
}

bool readonlyrename(const char*, const unsigned char* newname, const patterns&, movelog& log)
{
    appendascii(log.to, sizeof log.to, newname);
    seterror(dos::writeprotect, 0);
    return true;
}

bool readonlycopy(const char*, const unsigned char* newname, std::span<const patterns>, movelog& log)
{
    appendascii(log.to, sizeof log.to, newname);
    seterror(dos::writeprotect, 0);
    return true;
}

bool readonlynewdisk(const char*, const unsigned char* name, const unsigned char*, char (&logname)[hostnamesize])
{
    appendascii(logname, sizeof logname, name);
    seterror(dos::writeprotect, 0);
    return true;
}

void readonlyvalidate(const char*) { seterror(dos::writeprotect, 0); }

bool readonlylock(const char*, const unsigned char* name, const unsigned char*, char (&logname)[hostnamesize], bool&)
{
    appendascii(logname, sizeof logname, name);
    seterror(dos::writeprotect, 0);
    return true;
}
