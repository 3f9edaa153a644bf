// The 32-byte directory entry of one host directory entry.
#include <cstdint>
#include <cstring>
#include <ctime>

#include "drive/drive.h"
#include "drive/host/nameforms.h"

namespace {

// The attribute's kind bits for each kind of host entry (a DEL entry is only not present).
constexpr unsigned char filekind = attrclosed | kindfile, directorykind = attrclosed | kinddirectory,
                        linkkind = attrclosed | kindlink, delkind = attrclosed;

// Characters a listing reads as syntax in a type, where the name's rule does not reach.
bool reservedintype(unsigned char c)
{
    return c == ':' || c == '=' || c == '*' || c == '?' || c == ',' || c == '<' || c == ' ';
}

void packdate(std::time_t modified, unsigned char* date)
{
    struct tm local{};
    if (!localtime_r(&modified, &local)) {
        // A time the host cannot place in the calendar gets an all-zero date: month and day 0
        // never occur in a real date, so a reader sees "no date" rather than a wrong one.
        std::memset(date, 0, 4);
        return;
    }
    int month = local.tm_mon + 1;
    int year = ((local.tm_year + 1900 - 1980) % 100) & 0x3F; // % keeps the sign: 1979 gives 63
    int hour = local.tm_hour;
    // The month is split over two bytes: December, 12 or binary 1100, puts 3 in the top bits here
    // and 0 in those of date[1]. The % 60 turns a leap second, 60, into 0.
    date[0] = static_cast<unsigned char>(((month >> 2) & 3) << 6 | (local.tm_sec % 60));
    date[1] = static_cast<unsigned char>((month & 3) << 6 | (local.tm_min % 60));
    // The hour is split likewise: 13 gives 1 here and 5 in date[3].
    date[2] = static_cast<unsigned char>(((hour >> 3) & 3) << 6 | year);
    date[3] = static_cast<unsigned char>((hour & 7) << 5 | (local.tm_mday & 0x1F));
}

// Copies exactly typelimit bytes and no terminator, so type must hold at least that many.
void puttype(unsigned char* record, const char* type)
{
    std::memcpy(record + typeat, type, typelimit);
}

} // namespace

// Scans back from the end, so the last separator wins: "a.b.c" gives 3, ".profile" and an empty
// name give -1. In a directory's name a '.' is ordinary and only ',' splits.
std::ptrdiff_t extensionstart(const char* name, std::size_t length, bool directory)
{
    for (std::size_t i = length; i-- > 1;) // position 0 is never an extension start
        if (name[i] == ',' || (!directory && name[i] == '.'))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

void direntname(const char* hostname, bool directory, unsigned char* record, bool whole)
{
    std::memset(record + nameat, 0, namelimit);
    std::memset(record + flagsat, 0, 4);
    std::memset(record + typeat, 0, typelimit);
    std::size_t length = std::strlen(hostname);
    if (std::strcmp(hostname, ".") == 0 || std::strcmp(hostname, "..") == 0) {
        std::memcpy(record + nameat, hostname, length);
        if (length == 1)
            record[flagsat] = hiddenflag;
        return;
    }
    if (hostname[0] == '.')
        record[flagsat] = hiddenflag;
    std::ptrdiff_t extension = extensionstart(hostname, length, directory);
    auto namelength = extension >= 0 ? static_cast<std::size_t>(extension) : length;
    listedform(hostname, namelength, true, extension < 0, record + nameat, namelimit);
    marksyntax(record + nameat, namelimit);
    if (extension >= 0) {
        auto start = static_cast<std::size_t>(extension) + 1;
        // The name field goes on past its end with the rest of the host name, as the raw
        // listing shows it.
        std::size_t listed = 0;
        while (listed < namelimit && record[nameat + listed])
            ++listed;
        if (whole && listed + 1 < namelimit) {
            unsigned char* rest = record + nameat + listed + 1;
            listedform(hostname + start, length - start, false, true, rest, namelimit - listed - 1);
            for (std::size_t i = 0; i < namelimit - listed - 1; ++i)
                if (namesyntax(rest[i]))
                    rest[i] = nameformmark;
        }
        listedform(hostname + start, length - start, false, true, record + typeat, typelimit);
        for (std::size_t i = 0; i < typelimit; ++i)
            if (reservedintype(record[typeat + i]))
                record[typeat + i] = nameformmark;
    }
}

// Call it after direntname, which clears the type field and fills it from the host name; a regular
// file keeps that type, the other kinds overwrite it.
unsigned char kindattribute(unsigned mode, unsigned char* record)
{
    if (S_ISDIR(mode)) {
        puttype(record, "DIR");
        return directorykind;
    }
    if (S_ISREG(mode))
        return filekind;
    if (S_ISLNK(mode)) {
        puttype(record, "LNK");
        return linkkind;
    }
    puttype(record, "DEL");
    return delkind;
}

void createdirentry(const char* hostname, const struct stat& status, unsigned char* record)
{
    packdate(status.st_mtime, record + dateat);
    direntname(hostname, S_ISDIR(status.st_mode), record);

    unsigned char attribute = attrpresent;
    if (status.st_mode & S_IXUSR)
        attribute |= attrexecute;
    if (status.st_mode & S_IRUSR)
        attribute |= attrread;
    if (status.st_mode & S_IWUSR)
        attribute |= attrwrite;

    // Keeps the low 32 bits, stored lowest byte first: 4 GiB + 5 is recorded as 5.
    auto size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size));
    for (std::size_t i = 0; i < 4; ++i)
        record[sizeat + i] = static_cast<unsigned char>(size >> (8 * i));

    unsigned char kind = kindattribute(status.st_mode, record);
    // Assigned, not or-ed, so a DEL entry loses the present and permission bits gathered above.
    if (kind == delkind)
        attribute = delkind;
    else
        attribute |= kind;
    if (S_ISDIR(status.st_mode) || kind == delkind)
        std::memset(record + sizeat, 0, 4);
    record[attributeat] = attribute;
}
