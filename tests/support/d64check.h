// The tests' own reading of disk images (D64 of 35, 40 and 42 tracks, D71, D81), written from the
// formats' public descriptions and sharing nothing with the server: the consistency checker
// that every write test and every fault test runs (cc1541 -V misses shared sectors and wrong block counts), and the tools that
// make and unpack images independently (cc1541, cbmconvert).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace d64 {

using image = std::vector<std::uint8_t>;

inline constexpr std::size_t plainsize = 174848, witherrors = 175531;

// The kinds of image, as their sizes tell them: the 1541's with 35, 40 and 42 tracks, the
// 1571's and the 1581's.
enum class family { d64, d71, d81 };
struct geometry {
    family f;
    int tracks;
    std::size_t size, errorsize;
};
inline constexpr geometry geometries[] = {
    {family::d64, 35, 174848, 175531}, {family::d64, 40, 196608, 197376}, {family::d64, 42, 205312, 206114},
    {family::d71, 70, 349696, 351062}, {family::d81, 80, 819200, 822400},
};
inline const geometry* geometryof(std::size_t size)
{
    for (const auto& g : geometries)
        if (size == g.size || size == g.errorsize)
            return &g;
    return nullptr;
}

inline int sectorsper(int track)
{
    return track < 1 ? 0 : track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : track <= 35 ? 17 : 0;
}

inline int sectorsper(const geometry& g, int track)
{
    if (track < 1 || track > g.tracks)
        return 0;
    if (g.f == family::d81)
        return 40;
    if (g.f == family::d71)
        return sectorsper(track > 35 ? track - 35 : track);
    return track > 35 ? 17 : sectorsper(track);
}

inline int dirtrack(const geometry& g) { return g.f == family::d81 ? 40 : 18; }
inline int firstdir(const geometry& g) { return g.f == family::d81 ? 3 : 1; }
inline bool reserved(const geometry& g, int track)
{
    return track == dirtrack(g) || (g.f == family::d71 && track == 53);
}

// Byte offset of a sector, or -1 for one the disk does not have.
inline long offset(const geometry& g, int track, int sector)
{
    if (sector < 0 || sector >= sectorsper(g, track))
        return -1;
    long index = 0;
    for (int t = 1; t < track; ++t)
        index += sectorsper(g, t);
    return (index + sector) * 256;
}
inline long offset(int track, int sector) { return offset(geometries[0], track, sector); }

inline const std::uint8_t* at(const image& d, int track, int sector) { return d.data() + offset(track, sector); }
inline const std::uint8_t* at(const geometry& g, const image& d, int track, int sector)
{
    return d.data() + offset(g, track, sector);
}

// A 40-track D64's extension of the BAM: 36-40 from 0xC0 of 18/0 (SpeedDOS) or from 0xAC
// (DolphinDOS); 0 when 18/0 holds only zeros in both places.
inline int extensionat(const geometry& g, const image& d)
{
    if (g.f != family::d64 || g.tracks < 40)
        return 0;
    const std::uint8_t* bam = at(g, d, 18, 0);
    for (int where : {0xC0, 0xAC})
        for (int i = 0; i < 20; ++i)
            if (bam[where + i])
                return where;
    return 0;
}

// A track's free count and its bitmap in the BAM; nullptr for a track the BAM does not cover.
struct bamentry {
    const std::uint8_t* count = nullptr;
    const std::uint8_t* map = nullptr;
    int bytes = 0;
};
inline bamentry bamof(const geometry& g, const image& d, int track)
{
    if (track < 1 || track > g.tracks)
        return {};
    if (g.f == family::d81) {
        const std::uint8_t* e = at(g, d, 40, track <= 40 ? 1 : 2) + 0x10 + 6 * ((track - 1) % 40);
        return {e, e + 1, 5};
    }
    const std::uint8_t* bam = at(g, d, 18, 0);
    if (track <= 35)
        return {bam + 4 * track, bam + 4 * track + 1, 3};
    if (g.f == family::d71)
        return {bam + 0xDD + (track - 36), at(g, d, 53, 0) + 3 * (track - 36), 3};
    int ext = extensionat(g, d);
    if (!ext || track > 40)
        return {};
    return {bam + ext + 4 * (track - 36), bam + ext + 4 * (track - 36) + 1, 3};
}

struct entry {
    std::string name; // PETSCII bytes up to the first 0xA0
    int type = 0;     // the type byte
    int track = 0, sector = 0, blocks = 0;
    int sidetrack = 0, sidesector = 0, recordlength = 0; // a relative file's
    std::array<int, 5> stamp{}; // 0x19-0x1D: year modulo 100, month, day, hour, minute
    std::size_t at = 0;         // where its 32 bytes start in the image (the type byte is at + 2)
    bool closed() const { return type & 0x80; }
    bool relative() const { return (type & 0x0F) == 4; }
};

// The directory's entries in use, in disk order (the chain from its first sector, bounded).
inline std::vector<entry> entries(const image& d)
{
    std::vector<entry> out;
    const geometry* g = geometryof(d.size());
    if (!g)
        return out;
    std::set<int> seen;
    int t = dirtrack(*g), s = firstdir(*g);
    while (t == dirtrack(*g) && offset(*g, t, s) >= 0 && seen.insert(s).second) {
        const std::uint8_t* sec = at(*g, d, t, s);
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t* e = sec + 32 * i;
            if (e[2] == 0)
                continue;
            entry x;
            for (int j = 0; j < 16 && e[5 + j] != 0xA0; ++j)
                x.name += static_cast<char>(e[5 + j]);
            x.type = e[2], x.track = e[3], x.sector = e[4], x.blocks = e[30] | e[31] << 8;
            x.sidetrack = e[0x15], x.sidesector = e[0x16], x.recordlength = e[0x17];
            for (int j = 0; j < 5; ++j)
                x.stamp[static_cast<std::size_t>(j)] = e[0x19 + j];
            x.at = static_cast<std::size_t>(e - d.data());
            out.push_back(x);
        }
        if (sec[0] == 0)
            break;
        t = sec[0], s = sec[1];
    }
    return out;
}

// Writes the time stamp into the entry of the name (as entries() reads it); false when none has it.
inline bool setstamp(image& d, const std::string& name, const std::array<int, 5>& stamp)
{
    for (const auto& e : entries(d))
        if (e.name == name) {
            for (std::size_t j = 0; j < 5; ++j)
                d[e.at + 0x19 + j] = static_cast<std::uint8_t>(stamp[j]);
            return true;
        }
    return false;
}

inline bool isfree(const geometry& g, const image& d, int track, int sector)
{
    bamentry b = bamof(g, d, track);
    return b.map && (b.map[sector / 8] >> (sector % 8) & 1);
}
inline bool isfree(const image& d, int track, int sector) { return isfree(*geometryof(d.size()), d, track, sector); }

// Blocks free as a drive shows them: the free counts of every track but the reserved ones.
inline int blocksfree(const image& d)
{
    const geometry* g = geometryof(d.size());
    int total = 0;
    for (int t = 1; g && t <= g->tracks; ++t)
        if (!reserved(*g, t) && bamof(*g, d, t).count)
            total += *bamof(*g, d, t).count;
    return total;
}

// A relative file's side sectors (and, on a D81, the super side sector at their head): each
// claimed, with its number in its group and the record length; each group's side sectors
// listed in each of them; the data sectors they list, in order, exactly the chain's (after a
// fault they may list more past its end: an extension cut off before its link). The count of
// side sectors (and the super side sector), or -1 when they are unsound.
template <class Claim, class Fault>
int sidesectors(const geometry& g, const image& d, const entry& e, const std::string& who,
                const std::vector<std::pair<int, int>>& chain, bool afterfault, Claim&& claim, Fault&& fault)
{
    auto ts = [](int t, int s) { return std::to_string(t) + "/" + std::to_string(s); };
    auto legal = [&](int t, int s) { return offset(g, t, s) >= 0 && !reserved(g, t); };
    int t = e.sidetrack, s = e.sidesector, count = 0;
    std::vector<std::pair<int, int>> super;
    if (g.f == family::d81) {
        if (!legal(t, s)) {
            fault(who + ": super side sector at " + ts(t, s));
            return -1;
        }
        claim(t, s, who + "'s super side sector");
        const std::uint8_t* sec = at(g, d, t, s);
        if (sec[2] != 0xFE)
            fault(who + ": super side sector without its mark");
        for (int i = 0; i < 126; ++i)
            super.emplace_back(sec[3 + 2 * i], sec[4 + 2 * i]);
        t = sec[0], s = sec[1];
        ++count;
    }
    std::vector<std::pair<int, int>> sides, listed;
    std::set<long> seen;
    for (;;) {
        if (!legal(t, s) || !seen.insert(offset(g, t, s)).second) {
            fault(who + ": side sector link to " + ts(t, s));
            return -1;
        }
        claim(t, s, who + "'s side sector " + std::to_string(sides.size()));
        sides.emplace_back(t, s);
        const std::uint8_t* sec = at(g, d, t, s);
        int number = static_cast<int>((sides.size() - 1) % 6);
        if (sec[2] != number || sec[3] != e.recordlength)
            fault(who + ": side sector " + ts(t, s) + " numbered " + std::to_string(sec[2]) + ", record length " +
                  std::to_string(sec[3]));
        int entries = 120;
        if (sec[0] == 0) {
            if (sec[1] < 17 || sec[1] % 2 == 0) {
                fault(who + ": last side sector's end byte " + std::to_string(sec[1]));
                return -1;
            }
            entries = (sec[1] - 15) / 2;
        }
        for (int i = 0; i < entries; ++i)
            listed.emplace_back(sec[16 + 2 * i], sec[17 + 2 * i]);
        if (sec[0] == 0)
            break;
        t = sec[0], s = sec[1];
    }
    count += static_cast<int>(sides.size());
    if (g.f != family::d81 && sides.size() > 6)
        fault(who + ": " + std::to_string(sides.size()) + " side sectors");
    for (std::size_t k = 0; k < sides.size(); ++k) {
        const std::uint8_t* sec = at(g, d, sides[k].first, sides[k].second);
        for (std::size_t j = 0; j < 6; ++j) {
            std::size_t member = k / 6 * 6 + j;
            std::pair<int, int> want = member < sides.size() ? sides[member] : std::pair<int, int>{0, 0};
            if (sec[4 + 2 * j] != want.first || (want.first && sec[5 + 2 * j] != want.second))
                fault(who + ": side sector " + std::to_string(k) + " lists " + ts(sec[4 + 2 * j], sec[5 + 2 * j]) +
                      " for member " + std::to_string(member));
        }
    }
    for (std::size_t group = 0; group * 6 < sides.size() && !super.empty(); ++group)
        if (super[group] != sides[group * 6])
            fault(who + ": super side sector lists group " + std::to_string(group) + " at " +
                  ts(super[group].first, super[group].second));
    bool prefix = listed.size() >= chain.size() && std::equal(chain.begin(), chain.end(), listed.begin());
    if (!prefix || (!afterfault && listed.size() != chain.size()))
        fault(who + ": side sectors list " + std::to_string(listed.size()) + " data sectors, not the chain's " +
              std::to_string(chain.size()));
    if (!afterfault && sides.size() != (chain.size() + 119) / 120)
        fault(who + ": " + std::to_string(sides.size()) + " side sectors for " + std::to_string(chain.size()) +
              " data sectors");
    return count;
}

// Every fault of consistency, one line each; empty for a sound image. After a fault (a cut-off
// request) sectors that are allocated but used by no file are allowed: the cut-off request
// had taken them.
inline std::vector<std::string> check(const image& d, bool afterfault = false)
{
    std::vector<std::string> faults;
    auto fault = [&](const std::string& text) { faults.push_back(text); };
    const geometry* gp = geometryof(d.size());
    if (!gp) {
        fault("size " + std::to_string(d.size()));
        return faults;
    }
    const geometry& g = *gp;
    auto ts = [](int t, int s) { return std::to_string(t) + "/" + std::to_string(s); };
    std::map<long, std::string> owner; // sector offset -> who uses it
    auto claim = [&](int t, int s, const std::string& who) {
        long o = offset(g, t, s);
        auto [it, fresh] = owner.emplace(o, who);
        if (!fresh)
            fault(ts(t, s) + " used by " + it->second + " and " + who);
        if (isfree(g, d, t, s))
            fault(ts(t, s) + " of " + who + " is free in the BAM");
    };
    // Free counts and bitmaps.
    for (int t = 1; t <= g.tracks; ++t) {
        bamentry b = bamof(g, d, t);
        if (!b.map)
            continue;
        int bits = 0;
        for (int s = 0; s < 8 * b.bytes; ++s) {
            bool set = b.map[s / 8] >> (s % 8) & 1;
            if (set && s >= sectorsper(g, t))
                fault("track " + std::to_string(t) + " has a free bit for sector " + std::to_string(s));
            bits += set;
        }
        if (bits != *b.count)
            fault("track " + std::to_string(t) + ": free count " + std::to_string(*b.count) + ", bitmap " +
                  std::to_string(bits));
    }
    if (g.f == family::d81) {
        claim(40, 0, "the header");
        claim(40, 1, "the BAM");
        claim(40, 2, "the BAM");
    } else {
        claim(18, 0, "the BAM");
        if (g.f == family::d71)
            claim(53, 0, "the BAM");
    }
    // The directory chain.
    std::set<int> dirseen;
    int t = dirtrack(g), s = firstdir(g);
    for (;;) {
        if (t != dirtrack(g) || offset(g, t, s) < 0) {
            fault("directory link to " + ts(t, s));
            break;
        }
        if (!dirseen.insert(s).second) {
            fault("directory loop at " + ts(t, s));
            break;
        }
        claim(t, s, "the directory");
        const std::uint8_t* sec = at(g, d, t, s);
        if (sec[0] == 0)
            break;
        t = sec[0], s = sec[1];
    }
    // Every file's chain.
    for (const entry& e : entries(d)) {
        std::string who = "file \"" + e.name + "\"";
        if (!e.closed() && e.track == 0)
            continue; // an unclosed entry that has no sector yet
        int ct = e.track, cs = e.sector, length = 0;
        std::set<long> mine;
        std::vector<std::pair<int, int>> chain;
        bool sound = true;
        for (;;) {
            if (offset(g, ct, cs) < 0 || reserved(g, ct)) {
                fault(who + ": link to " + ts(ct, cs));
                sound = false;
                break;
            }
            if (!mine.insert(offset(g, ct, cs)).second) {
                fault(who + ": loop at " + ts(ct, cs));
                sound = false;
                break;
            }
            claim(ct, cs, who);
            ++length;
            chain.emplace_back(ct, cs);
            const std::uint8_t* sec = at(g, d, ct, cs);
            if (sec[0] == 0) {
                if (sec[1] < 1)
                    fault(who + ": last sector's end byte " + std::to_string(sec[1]));
                break;
            }
            ct = sec[0], cs = sec[1];
        }
        int sides = e.relative() ? sidesectors(g, d, e, who, chain, afterfault, claim, fault) : 0;
        if (e.closed() && sound && sides >= 0 && length + sides != e.blocks &&
            !(afterfault && e.relative() && e.blocks < length + sides))
            fault(who + ": " + std::to_string(length) + " data and " + std::to_string(sides) +
                  " side sectors, block count " + std::to_string(e.blocks));
    }
    // Free exactly when unused (the 1571 keeps its track 53 allocated whole; a track the BAM
    // does not cover has no say).
    if (!afterfault) {
        for (int tt = 1; tt <= g.tracks; ++tt)
            for (int ss = 0; ss < sectorsper(g, tt); ++ss)
                if (bamof(g, d, tt).map && !(g.f == family::d71 && tt == 53) && !isfree(g, d, tt, ss) &&
                    !owner.count(offset(g, tt, ss)))
                    fault(ts(tt, ss) + " allocated, used by nothing");
    }
    return faults;
}

// The data bytes along a file's chain, as far as the chain is sound.
inline std::string chaindata(const image& d, const entry& e)
{
    std::string out;
    std::set<long> seen;
    const geometry& g = *geometryof(d.size());
    int t = e.track, s = e.sector;
    while (offset(g, t, s) >= 0 && seen.insert(offset(g, t, s)).second) {
        const std::uint8_t* sec = at(g, d, t, s);
        int end = sec[0] == 0 ? sec[1] + 1 : 256;
        for (int i = 2; i < end; ++i)
            out += static_cast<char>(sec[i]);
        if (sec[0] == 0)
            break;
        t = sec[0], s = sec[1];
    }
    return out;
}

inline std::string joined(const std::vector<std::string>& faults)
{
    std::string all;
    for (const auto& f : faults)
        all += f + "\n";
    return all;
}

inline image readfile(const std::filesystem::path& path)
{
    // In one read: the tests check images after every request, and byte by byte is slow.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    image d(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(d.size()));
    d.resize(static_cast<std::size_t>(in.gcount()));
    return d;
}

inline void writefile(const std::filesystem::path& path, const image& d)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// A file for an image: a name, cc1541's type word, its content, and cc1541's options for this
// file alone ("-O": left unclosed, as a cut-off SAVE leaves it; "-P": locked).
struct file {
    std::string name, type, content;
    std::string flags = "";
};

// An image made by cc1541 from the files; false when cc1541 fails.
// The kind comes from the extension (.d64, .d71, .d81); options go to cc1541 as they are
// ("-4": 40 tracks with SpeedDOS's BAM).
inline bool make(const std::filesystem::path& path, const std::vector<file>& files, const std::string& title = "test disk",
                 const std::string& options = "")
{
    std::filesystem::remove(path); // cc1541 adds to an image that exists
    std::filesystem::path scratch = path.string() + ".src";
    std::filesystem::create_directories(scratch);
    std::string command = "cc1541 -q " + options + " -n '" + title + "' -i 'ab 2a'";
    int n = 0;
    for (const auto& f : files) {
        std::filesystem::path source = scratch / std::to_string(n++);
        std::ofstream(source, std::ios::binary) << f.content;
        command += " -f '" + f.name + "' -T " + f.type + " " + f.flags + " -w '" + source.string() + "'";
    }
    command += " '" + path.string() + "' >/dev/null 2>&1";
    bool ok = std::system(command.c_str()) == 0;
    std::filesystem::remove_all(scratch);
    return ok && geometryof(std::filesystem::file_size(path)) != nullptr;
}

// A file line of cc1541's listing: the blocks, the name, the type as cc1541 shows it ("prg",
// "*seq" for a file left unclosed, "usr<" for a locked one).
struct listed {
    int blocks = 0;
    std::string name, type;
};

// cc1541's listing of an image, its file lines in its order; empty when cc1541 fails.
inline std::vector<listed> listing(const std::filesystem::path& path)
{
    std::string out;
    if (std::FILE* p = ::popen(("cc1541 '" + path.string() + "' 2>/dev/null").c_str(), "r")) {
        char chunk[4096];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, p))
            out.append(chunk, n);
        ::pclose(p);
    }
    std::vector<listed> files;
    std::istringstream lines(out);
    for (std::string text; std::getline(lines, text);) {
        // BLOCKS "NAME" TYPE, spaces between; the header's name is in reverse video after the
        // 0, and the free count has no quotes.
        const std::size_t digits = text.find_first_not_of("0123456789");
        const std::size_t open = text.find_first_not_of(' ', digits);
        if (digits == 0 || digits == std::string::npos || open == digits || open == std::string::npos ||
            text[open] != '"')
            continue;
        const std::size_t close = text.find('"', open + 1);
        const std::size_t type = close == std::string::npos ? close : text.find_first_not_of(' ', close + 1);
        if (type == std::string::npos || type == close + 1)
            continue;
        const std::size_t end = text.find_last_not_of(" \t\r") + 1;
        files.push_back({std::stoi(text.substr(0, digits)), text.substr(open + 1, close - open - 1),
                         text.substr(type, end - type)});
    }
    return files;
}

// The tests' own writer of a relative file, for the D81, where cbmconvert writes none: bytes
// as records of recordlength, its sectors taken from the lowest free ones upward (no drive's
// order: the checker and the drive must not care), the side sectors (and the super side
// sector on a D81) as the format describes them, a closed entry in the first free slot of the
// first directory sector. False when the image has no room.
inline bool addrel(image& d, const std::string& name, int recordlength, const std::string& bytes)
{
    const geometry* gp = geometryof(d.size());
    if (!gp || bytes.empty())
        return false;
    const geometry& g = *gp;
    auto take = [&](std::pair<int, int>& out) {
        for (int t = 1; t <= g.tracks; ++t)
            for (int s = 0; s < sectorsper(g, t) && !reserved(g, t); ++s)
                if (isfree(g, d, t, s)) {
                    bamentry b = bamof(g, d, t);
                    const_cast<std::uint8_t*>(b.map)[s / 8] &= static_cast<std::uint8_t>(~(1 << (s % 8)));
                    --*const_cast<std::uint8_t*>(b.count);
                    out = {t, s};
                    return true;
                }
        return false;
    };
    auto sector = [&](std::pair<int, int> ts) { return d.data() + offset(g, ts.first, ts.second); };
    std::size_t n = (bytes.size() + 253) / 254;
    std::vector<std::pair<int, int>> data(n), sides((n + 119) / 120);
    std::pair<int, int> super{};
    if ((g.f == family::d81 && !take(super)))
        return false;
    for (auto& x : data)
        if (!take(x))
            return false;
    for (auto& x : sides)
        if (!take(x))
            return false;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* sec = sector(data[i]);
        std::fill(sec, sec + 256, 0);
        std::size_t part = std::min<std::size_t>(254, bytes.size() - i * 254);
        std::copy(bytes.begin() + static_cast<long>(i * 254), bytes.begin() + static_cast<long>(i * 254 + part), sec + 2);
        sec[0] = static_cast<std::uint8_t>(i + 1 < n ? data[i + 1].first : 0);
        sec[1] = static_cast<std::uint8_t>(i + 1 < n ? data[i + 1].second : part + 1);
    }
    for (std::size_t k = 0; k < sides.size(); ++k) {
        std::uint8_t* sec = sector(sides[k]);
        std::fill(sec, sec + 256, 0);
        std::size_t entries = std::min<std::size_t>(120, n - k * 120);
        sec[0] = static_cast<std::uint8_t>(k + 1 < sides.size() ? sides[k + 1].first : 0);
        sec[1] = static_cast<std::uint8_t>(k + 1 < sides.size() ? sides[k + 1].second : 15 + 2 * entries);
        sec[2] = static_cast<std::uint8_t>(k % 6);
        sec[3] = static_cast<std::uint8_t>(recordlength);
        for (std::size_t j = 0; j < 6 && k / 6 * 6 + j < sides.size(); ++j) {
            sec[4 + 2 * j] = static_cast<std::uint8_t>(sides[k / 6 * 6 + j].first);
            sec[5 + 2 * j] = static_cast<std::uint8_t>(sides[k / 6 * 6 + j].second);
        }
        for (std::size_t j = 0; j < entries; ++j) {
            sec[16 + 2 * j] = static_cast<std::uint8_t>(data[k * 120 + j].first);
            sec[17 + 2 * j] = static_cast<std::uint8_t>(data[k * 120 + j].second);
        }
    }
    if (g.f == family::d81) {
        std::uint8_t* sec = sector(super);
        std::fill(sec, sec + 256, 0);
        sec[0] = static_cast<std::uint8_t>(sides[0].first), sec[1] = static_cast<std::uint8_t>(sides[0].second);
        sec[2] = 0xFE;
        for (std::size_t k = 0; k < sides.size(); k += 6) {
            sec[3 + 2 * (k / 6)] = static_cast<std::uint8_t>(sides[k].first);
            sec[4 + 2 * (k / 6)] = static_cast<std::uint8_t>(sides[k].second);
        }
    }
    std::uint8_t* dir = d.data() + offset(g, dirtrack(g), firstdir(g));
    for (int i = 0; i < 8; ++i) {
        std::uint8_t* e = dir + 32 * i;
        if (e[2] != 0)
            continue;
        std::fill(e + 2, e + 32, 0);
        e[2] = 0x84;
        e[3] = static_cast<std::uint8_t>(data[0].first), e[4] = static_cast<std::uint8_t>(data[0].second);
        std::fill(e + 5, e + 21, 0xA0);
        std::copy(name.begin(), name.begin() + static_cast<long>(std::min<std::size_t>(16, name.size())), e + 5);
        std::pair<int, int> head = g.f == family::d81 ? super : sides[0];
        e[0x15] = static_cast<std::uint8_t>(head.first), e[0x16] = static_cast<std::uint8_t>(head.second);
        e[0x17] = static_cast<std::uint8_t>(recordlength);
        std::size_t blocks = n + sides.size() + (g.f == family::d81 ? 1 : 0);
        e[30] = static_cast<std::uint8_t>(blocks), e[31] = static_cast<std::uint8_t>(blocks >> 8);
        return true;
    }
    return false;
}

// A PC64 file of a relative file: the header with the name and the record length, the records.
inline std::string pc64rel(const std::string& name, int recordlength, const std::string& records)
{
    std::string header = "C64File";
    header += '\0';
    std::string padded = name.substr(0, 16);
    padded.resize(16, static_cast<char>(0xA0));
    return header + padded + '\0' + static_cast<char>(recordlength) + records;
}

// cc1541 keeps a D71's side-2 free counts in 53/0 from 0xDD; the 1571 keeps them in 18/0 from
// 0xDD. The image as a 1571 would have it.
inline void to1571(image& d)
{
    const geometry& g = geometries[3];
    std::uint8_t* bam = d.data() + offset(g, 18, 0);
    std::uint8_t* side2 = d.data() + offset(g, 53, 0);
    for (int i = 0; i < 35; ++i) {
        bam[0xDD + i] = side2[0xDD + i];
        side2[0xDD + i] = 0;
    }
}

// What cbmconvert unpacks from the image: host name ("name.prg") to content.
// A tape archive with "-t" instead of a disk image.
inline std::map<std::string, std::string> unpack(const std::filesystem::path& path, const char* form = "-d")
{
    std::filesystem::path out = path.string() + ".unpacked";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string command = "cd '" + out.string() + "' && cbmconvert -N " + form + " '" +
                          std::filesystem::absolute(path).string() + "' >/dev/null 2>&1";
    std::map<std::string, std::string> files;
    if (std::system(command.c_str()) != 0)
        return files;
    for (const auto& f : std::filesystem::directory_iterator(out)) {
        std::ifstream in(f.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files[f.path().filename().string()] = text.str();
    }
    std::filesystem::remove_all(out);
    return files;
}

} // namespace d64
