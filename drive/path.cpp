// Path resolution: the client's directory path, one component at a time, into a host path.
#include <cstring>

#include "drive/dirwalk.h"
#include "state/channels.h"
#include "state/log.h"

namespace {

constexpr unsigned char dirmask = 0x83; // attribute bits of a directory: links never qualify

bool isseparator(unsigned char c)
{
    return c == '/' || c == ':';
}

// Overwrite a partition prefix with '/' and tell whether the path starts at the root.
bool stripprefix(unsigned char* spec)
{
    if (!std::strchr(reinterpret_cast<char*>(spec), ':'))
        return spec[0] == '/';
    unsigned char* p = spec;
    while (!isseparator(*p))
        *p++ = '/';
    return p[1] == '/';
}

} // namespace

int resolv_path(unsigned char* spec, char* path, int flag)
{
    bool rooted = stripprefix(spec);
    std::size_t pathlength = rooted ? 1 : 0;
    path[0] = '/';
    path[pathlength] = 0;
    int result = rooted ? 1 : 0;

    std::size_t at = 0;
    for (;;) {
        while (isseparator(spec[at]))
            ++at;
        if (!spec[at]) {
            if (!flag)
                spec[0] = 0;
            return result;
        }
        std::size_t end = at;
        while (spec[end] && !isseparator(spec[end]))
            ++end;
        if (!flag && !spec[end]) {
            std::memmove(spec, spec + at, end - at + 1); // the file name goes to the front
            return 1;
        }

        unsigned char pattern[17], type[4], mode, state;
        convertfilename(spec + at, '/', &state, pattern, type, &mode);

        char hostname[hostpathsize];
        std::size_t namelength = 0;
        bool found = false;
        bool opened = walkdir(path, [&](walkentry& entry) {
            if ((entry.record[24] & dirmask) != dirmask)
                return false;
            entry.record[16] = 0;
            if (!matchname(entry.record, pattern))
                return false;
            namelength = std::strlen(entry.hostname);
            if (namelength < sizeof hostname)
                std::memcpy(hostname, entry.hostname, namelength + 1);
            found = true;
            return true;
        });
        if (!opened) {
            errtochannel15(1);
            lfprintf("Couldn't open the directory \"%s\".\n", path);
            return 0;
        }

        // Nothing matched: the host form of everything the client asked for from here on.
        if (!found)
            namelength = std::strlen(reinterpret_cast<char*>(spec + at));
        if (namelength + pathlength + 2 > hostpathsize)
            return 0;
        for (std::size_t i = 0; i < namelength; ++i)
            path[pathlength + i] = found ? hostname[i] : static_cast<char>(c64toascii[spec[at + i]]);
        pathlength += namelength;
        path[pathlength++] = '/';
        path[pathlength] = 0;
        if (!found)
            return 0;
        result = 1;
        at = end;
    }
}
