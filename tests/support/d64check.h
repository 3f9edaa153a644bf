// The tests' own reading of a D64 image, written from the format's public description and
// sharing nothing with the server: the consistency checker that every write test and every
// fault test runs (cc1541 -V misses shared sectors and wrong block counts), and the tools that
// make and unpack images independently (cc1541, cbmconvert).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace d64 {

using image = std::vector<std::uint8_t>;

inline constexpr std::size_t plainsize = 174848, witherrors = 175531;

inline int sectorsper(int track)
{
    return track < 1 ? 0 : track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : track <= 35 ? 17 : 0;
}

// Byte offset of a sector, or -1 for one the disk does not have.
inline long offset(int track, int sector)
{
    if (sector < 0 || sector >= sectorsper(track))
        return -1;
    long index = 0;
    for (int t = 1; t < track; ++t)
        index += sectorsper(t);
    return (index + sector) * 256;
}

inline const std::uint8_t* at(const image& d, int track, int sector) { return d.data() + offset(track, sector); }

struct entry {
    std::string name; // PETSCII bytes up to the first 0xA0
    int type = 0;     // the type byte
    int track = 0, sector = 0, blocks = 0;
    bool closed() const { return type & 0x80; }
};

// The directory's entries in use, in disk order (the chain from 18/1, bounded).
inline std::vector<entry> entries(const image& d)
{
    std::vector<entry> out;
    std::set<int> seen;
    int t = 18, s = 1;
    while (t == 18 && offset(t, s) >= 0 && seen.insert(s).second && d.size() >= plainsize) {
        const std::uint8_t* sec = at(d, t, s);
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t* e = sec + 32 * i;
            if (e[2] == 0)
                continue;
            entry x;
            for (int j = 0; j < 16 && e[5 + j] != 0xA0; ++j)
                x.name += static_cast<char>(e[5 + j]);
            x.type = e[2], x.track = e[3], x.sector = e[4], x.blocks = e[30] | e[31] << 8;
            out.push_back(x);
        }
        if (sec[0] == 0)
            break;
        t = sec[0], s = sec[1];
    }
    return out;
}

inline bool isfree(const image& d, int track, int sector)
{
    const std::uint8_t* bam = at(d, 18, 0);
    return bam[4 + 4 * (track - 1) + 1 + sector / 8] >> (sector % 8) & 1;
}

inline int blocksfree(const image& d)
{
    int total = 0;
    for (int t = 1; t <= 35; ++t)
        if (t != 18)
            total += at(d, 18, 0)[4 + 4 * (t - 1)];
    return total;
}

// Every fault of consistency, one line each; empty for a sound image. After a fault (a cut-off
// request) sectors that are allocated but used by no file are allowed: the cut-off request
// had taken them.
inline std::vector<std::string> check(const image& d, bool afterfault = false)
{
    std::vector<std::string> faults;
    auto fault = [&](const std::string& text) { faults.push_back(text); };
    if (d.size() != plainsize && d.size() != witherrors) {
        fault("size " + std::to_string(d.size()));
        return faults;
    }
    std::map<long, std::string> owner; // sector offset -> who uses it
    auto claim = [&](int t, int s, const std::string& who) {
        long o = offset(t, s);
        auto [it, fresh] = owner.emplace(o, who);
        if (!fresh)
            fault(std::to_string(t) + "/" + std::to_string(s) + " used by " + it->second + " and " + who);
        if (isfree(d, t, s))
            fault(std::to_string(t) + "/" + std::to_string(s) + " of " + who + " is free in the BAM");
    };
    // Free counts and bitmaps.
    const std::uint8_t* bam = at(d, 18, 0);
    for (int t = 1; t <= 35; ++t) {
        const std::uint8_t* e = bam + 4 + 4 * (t - 1);
        int bits = 0;
        for (int s = 0; s < 24; ++s) {
            bool set = e[1 + s / 8] >> (s % 8) & 1;
            if (set && s >= sectorsper(t))
                fault("track " + std::to_string(t) + " has a free bit for sector " + std::to_string(s));
            bits += set;
        }
        if (bits != e[0])
            fault("track " + std::to_string(t) + ": free count " + std::to_string(e[0]) + ", bitmap " +
                  std::to_string(bits));
    }
    claim(18, 0, "the BAM");
    // The directory chain.
    std::set<int> dirseen;
    int t = 18, s = 1;
    for (;;) {
        if (t != 18 || offset(t, s) < 0) {
            fault("directory link to " + std::to_string(t) + "/" + std::to_string(s));
            break;
        }
        if (!dirseen.insert(s).second) {
            fault("directory loop at 18/" + std::to_string(s));
            break;
        }
        claim(t, s, "the directory");
        const std::uint8_t* sec = at(d, t, s);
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
        bool sound = true;
        for (;;) {
            if (offset(ct, cs) < 0 || ct == 18) {
                fault(who + ": link to " + std::to_string(ct) + "/" + std::to_string(cs));
                sound = false;
                break;
            }
            if (!mine.insert(offset(ct, cs)).second) {
                fault(who + ": loop at " + std::to_string(ct) + "/" + std::to_string(cs));
                sound = false;
                break;
            }
            claim(ct, cs, who);
            ++length;
            const std::uint8_t* sec = at(d, ct, cs);
            if (sec[0] == 0) {
                if (sec[1] < 1)
                    fault(who + ": last sector's end byte " + std::to_string(sec[1]));
                break;
            }
            ct = sec[0], cs = sec[1];
        }
        if (e.closed() && sound && length != e.blocks)
            fault(who + ": " + std::to_string(length) + " sectors, block count " + std::to_string(e.blocks));
    }
    // Free exactly when unused.
    if (!afterfault) {
        for (int tt = 1; tt <= 35; ++tt)
            for (int ss = 0; ss < sectorsper(tt); ++ss)
                if (!isfree(d, tt, ss) && !owner.count(offset(tt, ss)))
                    fault(std::to_string(tt) + "/" + std::to_string(ss) + " allocated, used by nothing");
    }
    return faults;
}

// The data bytes along a file's chain, as far as the chain is sound.
inline std::string chaindata(const image& d, const entry& e)
{
    std::string out;
    std::set<long> seen;
    int t = e.track, s = e.sector;
    while (offset(t, s) >= 0 && seen.insert(offset(t, s)).second) {
        const std::uint8_t* sec = at(d, t, s);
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
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writefile(const std::filesystem::path& path, const image& d)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// A file for an image: a name, cc1541's type word, and its content.
struct file {
    std::string name, type, content;
};

// An image made by cc1541 from the files; false when cc1541 fails.
inline bool make(const std::filesystem::path& path, const std::vector<file>& files, const std::string& title = "test disk")
{
    std::filesystem::remove(path); // cc1541 adds to an image that exists
    std::filesystem::path scratch = path.string() + ".src";
    std::filesystem::create_directories(scratch);
    std::string command = "cc1541 -q -n '" + title + "' -i 'ab 2a'";
    int n = 0;
    for (const auto& f : files) {
        std::filesystem::path source = scratch / std::to_string(n++);
        std::ofstream(source, std::ios::binary) << f.content;
        command += " -f '" + f.name + "' -T " + f.type + " -w '" + source.string() + "'";
    }
    command += " '" + path.string() + "' >/dev/null 2>&1";
    bool ok = std::system(command.c_str()) == 0;
    std::filesystem::remove_all(scratch);
    return ok && std::filesystem::file_size(path) == plainsize;
}

// What cbmconvert unpacks from the image: host name ("name.prg") to content.
inline std::map<std::string, std::string> unpack(const std::filesystem::path& path)
{
    std::filesystem::path out = path.string() + ".unpacked";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string command = "cd '" + out.string() + "' && cbmconvert -N -d '" +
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
