// "$" listings built into a channel's buffer: the preparation every form shares, the partition
// program, and the records the kinds of directory build their BASIC and raw listings from.
//
// A channel buffer holds at most 65535 bytes (the fill count is 16 bits), which is 2047
// records. When a directory has more entries than fit, the listing stays well formed: the
// BASIC program keeps the header, as many whole entry lines as leave room for the closing
// "BLOCKS USED." record (2045), and that record, whose total counts only the lines shown; the
// raw listing keeps its leading byte, the header and the first 2046 entries. The entries left
// out are the last ones in the host's order.
#include "drive/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drive/channelkinds.h"
#include "state/channels.h"
#include "state/log.h"

namespace {

constexpr std::size_t fillmax = 65535; // the largest fill count buffbytes can hold

constexpr unsigned char refused = openreply::failed;
constexpr int loadchannel = 0, savechannel = 1;

// The partition program: three fixed lines.
constexpr std::array<listrecord, 3> partitionlisting = {
    fromtext("\x01\x04\x01\x01\xFF\x00\x12\"                \" LINUX\x00"),
    fromtext("\x01\x01\x01\x00   \"PARTITION 1\"      NET  \x00"),
    fromtext("\x01\x01\x01\x00" "PARTITIONS.              " "\x00\x00\x00"),
};

constexpr unsigned char closedfile = attrclosed;            // clear: the splat column shows '*'
constexpr unsigned char writable = attrpresent | attrwrite; // not a DEL entry, and the owner may write
constexpr std::size_t blocksize = 256;
constexpr std::size_t sectordata = 254; // a file's bytes in one sector of a disk

// Line layout: the quote column q, and the rest relative to it.
constexpr std::size_t splatafterquote = 18, typeafterquote = 19, lockafterquote = 22;

std::size_t quotecolumn(std::uint32_t blocks)
{
    return blocks < 10 ? 7 : blocks < 100 ? 6 : blocks < 1000 ? 5 : 4;
}

unsigned char partitionprogram(int channel)
{
    for (const auto& r : partitionlisting)
        listappend(channel, r);
    errtochannel15(0);
    return listed;
}

} // namespace

bool listappend(int channel, const unsigned char* bytes, std::size_t n)
{
    std::size_t fill = buffbytes[channel];
    if (fill + n > fillmax)
        return false;
    std::memcpy(buffer[channel].data() + fill, bytes, n);
    buffbytes[channel] = static_cast<std::uint16_t>(fill + n);
    return true;
}

bool roomfor(int channel, std::size_t records)
{
    return buffbytes[channel] + (records + 1) * recordsize <= fillmax;
}

namespace {

std::uint32_t countof(const unsigned char* entry, std::uint64_t per)
{
    std::uint64_t size = entry[sizeat] | entry[sizeat + 1] << 8 | entry[sizeat + 2] << 16 |
                         std::uint64_t{entry[sizeat + 3]} << 24;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((size + per - 1) / per, blocklimit));
}

} // namespace

std::uint32_t blocksof(const unsigned char* entry) { return countof(entry, blocksize); }
std::uint32_t filesectorsof(const unsigned char* entry) { return countof(entry, sectordata); }

listrecord entryline(const unsigned char* entry, std::uint32_t blocks)
{
    listrecord line;
    line.fill(' ');
    line[0] = 0x01, line[1] = 0x01;
    line[2] = static_cast<unsigned char>(blocks), line[3] = static_cast<unsigned char>(blocks >> 8);
    line[31] = 0x00;

    std::size_t q = quotecolumn(blocks);
    std::size_t n = 0;
    line[q] = '"';
    while (n < namelimit && entry[nameat + n]) {
        line[q + 1 + n] = entry[nameat + n];
        ++n;
    }
    line[q + 1 + n] = '"';
    unsigned char attribute = entry[attributeat];
    line[q + splatafterquote] = attribute & closedfile ? ' ' : '*';
    for (std::size_t i = 0; i < typelimit && entry[typeat + i]; ++i)
        line[q + typeafterquote + i] = entry[typeat + i];
    line[q + lockafterquote] = (attribute & writable) != writable ? '<' : ' ';
    return line;
}

listline listingline(const unsigned char* entry, std::uint32_t blocks, const patterns& want, const datestamp& date)
{
    listline l{};
    listrecord line = entryline(entry, blocks);
    std::copy(line.begin(), line.end(), l.bytes.begin());
    l.size = recordsize;
    if (!want.dated)
        return l;
    l.size = datedlinesize;
    std::fill(l.bytes.begin() + recordsize - 1, l.bytes.end() - 1, ' ');
    l.bytes[datedlinesize - 1] = 0x00;
    if (date.known) {
        unsigned hour = date.hour % 12 == 0 ? 12 : date.hour % 12;
        char text[48];
        int n = std::snprintf(text, sizeof text, "  %02u/%02u/%02u   %02u.%02u %s", date.month, date.day,
                              date.year % 100, hour, date.minute, date.hour < 12 ? "AM" : "PM");
        std::copy(text, text + n, l.bytes.begin() + static_cast<long>(quotecolumn(blocks) + dateafterquote));
    }
    return l;
}

bool roomforline(int channel, const patterns& want, std::size_t records)
{
    std::size_t line = want.dated ? datedlinesize : recordsize;
    return buffbytes[channel] + line + records * recordsize <= fillmax;
}

datestamp recorddate(const unsigned char* record)
{
    const unsigned char* d = record + dateat;
    datestamp out;
    out.month = (d[0] >> 6 & 3u) << 2 | (d[1] >> 6 & 3u);
    out.minute = d[1] & 0x3Fu;
    out.year = (1980 + (d[2] & 0x3Fu)) % 100;
    out.hour = (d[2] >> 6 & 3u) << 3 | (d[3] >> 5 & 7u);
    out.day = d[3] & 0x1Fu;
    out.known = out.month >= 1 && out.month <= 12 && out.day >= 1;
    return out;
}

namespace {

// A two-digit year read as the clock reads one: below 80 is 20xx.
unsigned fullyear(unsigned year) { return year < 80 ? 2000 + year : 1900 + year; }

// A date as minutes from 1900 with every month 31 days long: an order, not a span.
std::uint32_t datekey(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute)
{
    return ((((fullyear(year) - 1900) * 12 + month - 1) * 31 + day - 1) * 24 + hour) * 60 + minute;
}

// A bound's date, "MM/DD/YY HH:MM AM" with ':' or '.' between hour and minute: '0' a digit,
// ':' either, 'A' the A of AM or the P of PM.
constexpr char dateshape[] = "00/00/00 00:00 AM";
constexpr std::size_t datetextsize = sizeof dateshape - 1;
constexpr std::array<unsigned, 12> monthdays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

unsigned twodigits(const unsigned char* text) { return (text[0] - '0') * 10u + (text[1] - '0'); }

// The date at text as a datekey; 0 when the text is not in the shape or the calendar lacks the day.
std::uint32_t readdate(const unsigned char* text)
{
    for (std::size_t i = 0; i < datetextsize; ++i) { // the terminator fails every test: no read past it
        unsigned char c = text[i], s = static_cast<unsigned char>(dateshape[i]);
        bool fits = s == '0'   ? c >= '0' && c <= '9'
                    : s == ':' ? c == ':' || c == '.'
                    : s == 'A' ? c == 'A' || c == 'P'
                               : c == s;
        if (!fits)
            return 0;
    }
    unsigned month = twodigits(text), day = twodigits(text + 3), year = twodigits(text + 6);
    unsigned hour = twodigits(text + 9), minute = twodigits(text + 12);
    unsigned full = fullyear(year);
    bool leap = full % 4 == 0 && (full % 100 != 0 || full % 400 == 0);
    if (month < 1 || month > 12 || day < 1 || day > monthdays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour < 1 || hour > 12 || minute > 59)
        return 0;
    hour = hour % 12 + (text[15] == 'P' ? 12 : 0); // 12 AM is midnight, 12 PM noon
    return datekey(year, month, day, hour, minute);
}

// The bounds after a dated listing's pattern: '>' or '<' each followed by a date, each at most
// once, in either order, with nothing between or after them. False for anything else.
bool readbounds(const unsigned char* text, patterns& want)
{
    while (*text) {
        bool after = *text == '>';
        if (!after && *text != '<')
            return false;
        std::uint32_t& bound = after ? want.after : want.before;
        std::uint32_t date = readdate(text + 1);
        if (!date || bound != (after ? 0 : nobound))
            return false;
        bound = date;
        text += 1 + datetextsize;
    }
    return true;
}

} // namespace

bool datepasses(const patterns& want, const datestamp& date)
{
    if (!datebounded(want))
        return true;
    if (!date.known)
        return false;
    std::uint32_t key = datekey(date.year % 100, date.month, date.day, date.hour, date.minute);
    return key > want.after && key < want.before;
}

listrecord closingline(const listrecord& words, std::uint32_t count)
{
    listrecord last = words;
    last[totalat] = static_cast<unsigned char>(count);
    last[totalat + 1] = static_cast<unsigned char>(count >> 8);
    return last;
}

bool passes(unsigned char* entry, const patterns& want)
{
    entry[sizeat] = 0;
    if (!matchname(entry + nameat, want.name))
        return false;
    entry[typeat + typelimit] = 0;
    return matchname(entry + typeat, want.type);
}

openresult unopenedlisting(int channel, const char* path)
{
    buffbytes[channel] = 0;
    errtochannel15(1);
    return unopened(path);
}

openresult unopened(const char* path)
{
    static char kept[hostpathsize];
    std::snprintf(kept, sizeof kept, "%s", path);
    return {openreply::command, kept};
}

openresult makelisting(int channel, unsigned char* name)
{
    channelmode[channel] = &listingchannel;
    buffp[channel] = 0;
    buffbytes[channel] = 0;

    unsigned char* spec = name + 1; // past the "$"
    bool partitionrequest = spec[0] == '=' && spec[1] == 'P';
    // "$=T" and "$=T:PATTERN" list with dates; that "=T" is no type, and the path and pattern
    // after it are read as in any listing. In a dated listing the first '>' or '<' starts the
    // date bounds, which end the name ("$=T:A*>01/20/08 01:23 PM"); "$=TXT" is still a type.
    bool dated = spec[0] == '=' && spec[1] == 'T' &&
                 (spec[2] == 0 || spec[2] == ':' || spec[2] == '>' || spec[2] == '<');
    unsigned char* bounds = nullptr;
    char boundstext[256] = "";
    if (dated) {
        spec += 2;
        bounds = reinterpret_cast<unsigned char*>(std::strpbrk(reinterpret_cast<char*>(spec), "<>"));
        if (bounds)
            std::snprintf(boundstext, sizeof boundstext, "%s", reinterpret_cast<char*>(bounds));
    }
    patterns want{};
    bool boundsread = !bounds || readbounds(bounds, want);
    if (bounds)
        *bounds = 0; // the path and pattern before them are read as without
    char path[hostpathsize] = "";
    if (boundsread)
        resolv_path(spec, path, 0); // the listing uses whatever directory resolution left
    lfprintf("Open [%d]: \"$%s%s%s%s\": ", channel, dated ? "=T" : "", path, reinterpret_cast<char*>(spec),
             boundstext);

    unsigned char mode, state;
    convertfilename(spec, '=', &state, want.name, want.type, &mode);
    want.dated = dated;
    if (!want.name[0])
        std::strcpy(reinterpret_cast<char*>(want.name), "*");
    // "$=T:*=L" asks for the long form by name, the only form given.
    if (!want.type[0] || (dated && std::strcmp(reinterpret_cast<char*>(want.type), "L") == 0))
        std::strcpy(reinterpret_cast<char*>(want.type), "*");

    if (channel == savechannel)
        return refused;
    if (!boundsread) {
        seterror(dos::syntax, 0);
        return refused;
    }
    if (partitionrequest && channel == loadchannel)
        return partitionprogram(channel);
    const dirops& ops = opsfor(path);
    if (channel != loadchannel)
        return ops.listraw(channel, path);
    return ops.listbasic(channel, path, want);
}
