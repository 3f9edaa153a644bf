// One folder served by the Linux program and by the Windows program under Wine in turn: the raw
// listings are the same bytes, and every listed name loads the same file on both. Host names are
// UTF-8 text on both builds, listed by one rule.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "client/transfers.h"
#include "tests/e2e/harness.h"
#include "tests/wine/scratchdir.h"
#include "tests/wine/targets.h"

namespace {

namespace fs = std::filesystem;

client::bytes petscii(const std::string& text) { return {text.begin(), text.end()}; }

std::string hex(const std::string& bytes)
{
    std::string text;
    char pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x ", c);
        text += pair;
    }
    return text;
}

// What a program shows of the folder: its raw listing's records (the log's left out: each
// program writes its own), and what each listed file's name loads.
struct served {
    std::vector<std::string> records;
    std::map<std::string, std::string> loads;
};

void serve(const e2e::target& t, bool wine, const fs::path& folder, served& out)
{
    e2e::server s(t);
    fs::remove(s.dirs().work);
    fs::create_directory_symlink(folder, s.dirs().work); // the program serves the folder itself
    bool started = wine ? s.start({}, false) && s.waitlog("ready.\n", 1, winetests::startms) : s.start();
    ASSERT_TRUE(started) << s.errors() << s.log();

    ASSERT_EQ(client::openchannel(s.link(), 2, petscii("$"), false), client::opened_read);
    std::string raw;
    for (int request = 0; request < 100; ++request) {
        auto r = client::readchannel(s.link(), 2, 254, false);
        ASSERT_TRUE(r) << "no reply to read " << request;
        raw.append(r->data.begin(), r->data.end());
        if (r->status != client::read_more || r->data.empty())
            break;
    }
    ASSERT_EQ(client::closechannel(s.link(), 2, false), 0x00);
    ASSERT_GE(raw.size(), 1u + 32u);
    ASSERT_EQ(raw.size() % 32, 1u) << "the lead byte and whole records";
    out.records.push_back(raw.substr(0, 1 + 32));
    client::session session{s.link()};
    for (std::size_t at = 1 + 32; at + 32 <= raw.size(); at += 32) {
        std::string record = raw.substr(at, 32), name = record.substr(0, 16), type = record.substr(25, 3);
        name = name.substr(0, name.find('\0'));
        if (name == "FENNELD" && type == "LOG")
            continue;
        out.records.push_back(record);
        if ((record[24] & 0x07) != 0x01)
            continue; // a directory
        client::bytes data;
        std::uint8_t opened = 0;
        EXPECT_EQ(client::load(session, petscii(name), data, opened), client::outcome::ok) << hex(name) << int(opened);
        out.loads[name] = std::string(data.begin(), data.end());
    }
    s.stop(SIGKILL);
}

class WineSameFolder : public ::testing::TestWithParam<e2e::target> {};

INSTANTIATE_TEST_SUITE_P(Programs, WineSameFolder,
                         ::testing::Values(winetests::cabletarget("fenneld-wa-lib", winetests::cable::clocked, 'A')),
                         e2e::targetname());

TEST_P(WineSameFolder, ListsAndLoadsAsTheLinuxProgramDoes)
{
    winetests::scratchdir scratch("fenneld-same");
    ASSERT_FALSE(scratch.path.empty());
    // A folder of its own inside the scratch folder, so that ".." is one nothing else changes.
    const fs::path folder = scratch.path / "served";
    fs::create_directory(folder);
    const std::vector<std::string> names = {
        "plain.prg", "café.prg", "Über.seq", "naïve_ß.usr", "Ωmega.prg", "Omega.prg", "漢字.prg", "🎮.prg",
        "what=now.prg", "x=y.prg", "x_y.prg", "averyverylongnameone.prg", "averyverylongnametwo.prg", "game.prg",
        "a%5Cb,prg", "%2Ex.,prg", "GAME,prg", ".hidden.prg",
    };
    std::set<std::string> loadable;
    for (const auto& name : names) {
        std::ofstream(folder / name, std::ios::binary) << "bytes of " << name;
        loadable.insert("bytes of " + name);
    }
    // A PC64 file under its header's name, GAME as game.prg lists.
    std::ofstream(folder / "other.p00", std::ios::binary)
        << std::string("C64File") + '\0' + "GAME" + std::string(12, '\0') + '\0' + '\0' + "bytes of other.p00";
    loadable.insert("bytes of other.p00");
    fs::create_directory(folder / "Ordner-ñ");
    // The log made beforehand: neither program adds an entry, so the folder's own date stays.
    std::ofstream(folder / "fenneld.log").flush();

    served onlinux, onwine;
    serve(e2e::clockedtarget("fenneld-wa-lib", 'A'), false, folder, onlinux);
    serve(GetParam(), true, folder, onwine);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(onlinux.records.size(), onwine.records.size());
    for (std::size_t i = 0; i < std::min(onlinux.records.size(), onwine.records.size()); ++i)
        EXPECT_EQ(hex(onwine.records[i]), hex(onlinux.records[i])) << "record " << i << " (Windows first)";
    EXPECT_EQ(onwine.loads, onlinux.loads);
    std::set<std::string> loaded;
    for (const auto& e : onlinux.loads)
        loaded.insert(e.second);
    EXPECT_EQ(loaded, loadable) << "each listed name loads a file of its own";
    EXPECT_EQ(onlinux.loads.size(), loadable.size());
}

} // namespace
