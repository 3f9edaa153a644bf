// The client's view of the virtual cable: the register file, mapped shared with the server's
// inpout32.dll. Byte offsets and access rules are in virtualcable/layout.h.
#pragma once

#include <cstddef>
#include <string>

#include "virtualcable/layout.h"

namespace client {

// Create the file, or reset an existing one, as portfile::size zero bytes. False with errno
// set when that fails; EBUSY when a server holds the file (it is then left untouched).
bool createportfile(const std::string& path);

// A shared mapping of an existing port file; unmapped when it goes.
struct portmap {
    portmap() = default;
    portmap(const portmap&) = delete;
    portmap& operator=(const portmap&) = delete;
    ~portmap();

    // False with the reason in `error` when the file is missing, too short or cannot be mapped.
    bool map(const std::string& path, std::string* error = nullptr);
    unsigned char load(std::size_t at) const { return portfile::load(bytes, at); }
    void store(std::size_t at, unsigned char value) { portfile::store(bytes, at, value); }

    unsigned char* bytes = nullptr;
};

} // namespace client
