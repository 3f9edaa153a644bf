// Path resolution: the client's directory path, one component at a time, into a host path.
#include <cstdio>
#include <cstring>

#include "drive/dirops.h"
#include "platform/hostfs.h"

namespace {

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

// The byte that ends a component's name where it carries a type: '=' as S and "$" take it,
// else ',' as an open does. What a ':' restarts is read afresh, as convertfilename reads it.
unsigned char typeseparator(const unsigned char* component)
{
    unsigned char separator = ',';
    for (; *component && *component != '/'; ++component)
        if (*component == ':')
            separator = ',';
        else if (*component == '=')
            separator = '=';
    return separator;
}

} // namespace

int resolv_path(unsigned char* spec, char* path, int flag)
{
    bool rooted = stripprefix(spec);
    std::size_t pathlength = rooted ? 1 : 0;
    path[0] = '/';
    path[pathlength] = 0;
    if (!rooted) { // a relative path starts in the current directory, an image once CD entered one
        currentpath(reinterpret_cast<char (&)[hostpathsize]>(*path));
        pathlength = std::strlen(path);
    }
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

        // A component may name its entry's type as the listing shows it (GAMES=D64, GAMES,D64):
        // the way to an image when a directory has the same name. Listed names never hold '='
        // or ',', so a component without a type matches what it always matched.
        patterns want;
        unsigned char mode, state;
        convertfilename(spec + at, typeseparator(spec + at), &state, want.name, want.type, &mode);
        if (!want.type[0])
            std::strcpy(reinterpret_cast<char*>(want.type), "*");

        char hostname[hostnamesize];
        bool found = false;
        if (!opsfor(path).subdir(path, want, hostname, found))
            return 0;
        std::size_t namelength = found ? std::strlen(hostname) : 0;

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

bool absolutepath(const char* hostpath, char* out, std::size_t size)
{
    char cwd[hostpathsize];
    int made = hostpath[0] == '/'               ? std::snprintf(out, size, "%s", hostpath)
               : host.getcwd(cwd, sizeof cwd) ? std::snprintf(out, size, "%s/%s", cwd, hostpath)
                                                : -1;
    return made >= 0 && static_cast<std::size_t>(made) < size;
}
