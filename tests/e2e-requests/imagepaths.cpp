// Paths that lead into disk images, end to end over the real programs: a path part that names
// nothing inside an image is answered as in a host directory and changes nothing, and an image
// beside a directory of the same listed name is reached by its name and type. The images come
// from cc1541 and what lands in them is judged by cbmconvert and the tests' own checker.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "client/listing.h"
#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000", notfound = "62, FILE NOT FOUND,000,000,000",
                  pathnotfound = "39, PATH NOT FOUND,000,000,000";

// Every path below the working directory but the log, with each regular file's size: what a
// request that lands nowhere must leave as it was.
std::set<std::string> treeof(const fs::path& top)
{
    std::set<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        std::string name = fs::relative(e.path(), top).string();
        if (name == "fenneld.log")
            continue;
        // Appended one by one: GCC 12 at -O3 misreads the chained concatenation (-Wrestrict).
        if (e.is_regular_file()) {
            name += ' ';
            name += std::to_string(e.file_size());
        } else {
            name += '/';
        }
        seen.insert(name);
    }
    return seen;
}

std::string withplace(std::string text, const std::string& place)
{
    for (std::size_t at; (at = text.find('%')) != std::string::npos;)
        text.replace(at, 1, place);
    return text;
}

} // namespace

// The same requests against a host directory and against a D64, a D71 and a D81 that each hold
// a file FILE: a path part that names nothing, or names a file, is no way into anything. Opens
// answer 0x02 (nothing to search) with 62, as in a host directory, drive commands 39; nothing
// is created, no image changes by a byte. The last rows are the way that does lead in.
TEST_P(RequestsE2E, PathPartsThatNameNothingInsideAnImage)
{
    fs::create_directories(s.workpath("host"));
    std::ofstream(s.workpath("host/file.prg"), std::ios::binary) << "IN THE HOST DIRECTORY";
    const std::string infile = "IN AN IMAGE";
    struct place {
        const char* client;
        const char* host;
    };
    const place places[] = {{"HOST", ""}, {"GAMES", "games.d64"}, {"TWO", "two.d71"}, {"BIG", "big.d81"}};
    std::map<std::string, d64::image> before;
    for (const auto& p : places)
        if (*p.host) {
            ASSERT_TRUE(d64::make(s.workpath(p.host), {{"file", "PRG", infile}})) << p.host;
            before[p.host] = d64::readfile(s.workpath(p.host));
        }
    const auto treebefore = treeof(s.dirs().work);

    struct request {
        int channel; // 15: a drive command
        const char* text;
        std::uint8_t statusbyte;
        const std::string& line;
    };
    // '%' stands for the directory or image; a leading ':' or a path before it keeps the path
    // relative (a name that starts with '/' and has no ':' starts at the root).
    const request fromoutside[] = {
        {0, "/%/NOSUCH/:FILE", 0x02, notfound},
        {0, "/%/FILE/:FILE", 0x02, notfound},
        {0, "%/NOSUCH/FILE", 0x02, notfound},
        {0, "%/FILE/FILE", 0x02, notfound},
        {0, "$%/NOSUCH/", 0x02, notfound},
        {2, "$%/FILE/", 0x02, notfound},
        {1, "/%/NOSUCH/:NEW", 0x02, notfound},
        {1, "%/FILE/NEW", 0x02, notfound},
        {1, "@/%/NOSUCH/:FILE", 0x02, notfound},
        {2, "/%/NOSUCH/:LOG,S,W", 0x02, notfound},
        {15, "CD/%/NOSUCH", 0x02, pathnotfound},
        {15, "CD/%/FILE", 0x02, pathnotfound},
        {15, "MD/%/NOSUCH/:X", 0x02, pathnotfound},
        {15, "RD/%/NOSUCH/:X", 0x02, pathnotfound},
        {15, "S/%/NOSUCH/:FILE", 0x02, pathnotfound},
        {15, "S/%/FILE/:FILE", 0x02, pathnotfound},
        {15, "R/%/NOSUCH/:X=FILE", 0x02, pathnotfound},
        {15, "C/%/NOSUCH/:X=FILE", 0x02, pathnotfound},
        {15, "N/%/NOSUCH/:X,ID", 0x02, pathnotfound},
        {0, "/%/:FILE", 0x00, ok},
    };
    // The same once CD has entered it: relative paths start inside.
    const request frominside[] = {
        {0, "NOSUCH/FILE", 0x02, notfound},
        {0, "/FILE/:FILE", 0x02, notfound},
        {0, "$NOSUCH/", 0x02, notfound},
        {1, "FILE/NEW", 0x02, notfound},
        {1, "@/NOSUCH/:FILE", 0x02, notfound},
        {15, "CD:NOSUCH", 0x02, pathnotfound},
        {15, "CD:FILE", 0x02, pathnotfound},
        {15, "S/NOSUCH/:FILE", 0x02, pathnotfound},
        {15, "R/FILE/:X=FILE", 0x02, pathnotfound},
        {15, "C/NOSUCH/:X=FILE", 0x02, pathnotfound},
        {15, "N/NOSUCH/:X,ID", 0x02, pathnotfound},
        {0, "FILE", 0x00, ok},
    };
    auto run = [&](const request& r, const place& p) {
        std::string text = withplace(r.text, p.client);
        SCOPED_TRACE(text);
        EXPECT_EQ(open(r.channel, text, false), r.statusbyte);
        EXPECT_EQ(statusline(false), r.line);
        if (r.statusbyte == 0x00) {
            EXPECT_EQ(readall(r.channel, 254, false), *p.host ? infile : "IN THE HOST DIRECTORY");
        }
        if (r.channel != 15) {
            EXPECT_TRUE(close(r.channel, false));
        }
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.client);
        for (const auto& r : fromoutside)
            run(r, p);
        ASSERT_EQ(open(15, "CD:" + std::string(p.client), false), 0x02);
        ASSERT_EQ(statusline(false), ok);
        for (const auto& r : frominside)
            run(r, p);
        ASSERT_EQ(open(15, "CD_", false), 0x02);
        ASSERT_EQ(statusline(false), ok);
    }
    for (const auto& [host, image] : before)
        EXPECT_TRUE(d64::readfile(s.workpath(host)) == image) << host << " changed";
    EXPECT_EQ(treeof(s.dirs().work), treebefore) << "a request made or removed a host file";
}

// A directory GAMES beside the images games.d64 and games.d81: CD:GAMES and paths through GAMES
// still take the directory; the name with its type as the listing shows it (GAMES=D64, or
// GAMES,D64 as an open writes it) takes the image, in CD and in any path.
TEST_P(RequestsE2E, ImageBesideADirectoryOfItsName)
{
    fs::create_directories(s.workpath("games"));
    const std::string indir = "IN THE DIRECTORY", inimage = "IN THE D64", indisk81 = "IN THE D81", saved = "SAVED INTO THE D64";
    std::ofstream(s.workpath("games/indir.prg"), std::ios::binary) << indir;
    const fs::path d64path = s.workpath("games.d64");
    ASSERT_TRUE(d64::make(d64path, {{"inimage", "PRG", inimage}}));
    ASSERT_TRUE(d64::make(s.workpath("games.d81"), {{"indisk81", "PRG", indisk81}}));

    // Where a CD went, by the files its listing shows ("." and ".." aside).
    auto listed = [&]() {
        EXPECT_EQ(open(0, "$", false), 0x00);
        std::string all = readall(0, 254, false);
        EXPECT_TRUE(close(0, false));
        std::set<std::string> names;
        if (auto program = client::decodebasic(bytes(all.begin(), all.end())))
            for (const auto& line : program->lines) {
                std::string l = client::listline(line);
                auto q = l.find('"');
                if (q != std::string::npos && l.find("{rvs on}") == std::string::npos)
                    names.insert(l.substr(q + 1, l.find('"', q + 1) - q - 1));
            }
        names.erase("..");
        return names;
    };
    struct cdcase {
        const char* command;
        const std::string& line;
        const char* lists; // the one file listed there; nullptr: the CD is refused
    };
    const cdcase cds[] = {
        {"CD:GAMES", ok, "INDIR"},
        {"CD:GAMES=D64", ok, "INIMAGE"},
        {"CD:GAMES,D64", ok, "INIMAGE"},
        {"CD/GAMES=D64/", ok, "INIMAGE"},
        {"CD:G*=D6?", ok, "INIMAGE"},
        {"CD:GAMES=D81", ok, "INDISK81"},
        {"CD:GAMES=B", ok, "INDIR"},
        {"CD:GAMES,DIR", ok, "INDIR"},
        {"CD:GAMES=D71", pathnotfound, nullptr},
        {"CD:GAMES=PRG", pathnotfound, nullptr},
    };
    for (const auto& c : cds) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(open(15, c.command, false), 0x02);
        EXPECT_EQ(statusline(false), c.line);
        if (!c.lists)
            continue;
        EXPECT_EQ(listed(), std::set<std::string>{c.lists});
        ASSERT_EQ(open(15, "CD_", false), 0x02);
        EXPECT_EQ(statusline(false), ok);
    }

    struct loadcase {
        const char* name;
        std::uint8_t statusbyte;
        const std::string& line;
        const std::string& content;
    };
    const std::string none;
    const loadcase loads[] = {
        {"/GAMES/:INDIR", 0x00, ok, indir},
        {"/GAMES/:INIMAGE", 0x06, notfound, none},
        {"/GAMES=D64/:INIMAGE", 0x00, ok, inimage},
        {"GAMES,D64/INIMAGE", 0x00, ok, inimage},
        {"0:GAMES=D81/INDISK81", 0x00, ok, indisk81},
        {"$GAMES=D81/", 0x00, ok, none},
        {"/GAMES=D71/:INIMAGE", 0x02, notfound, none},
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(open(0, l.name, false), l.statusbyte);
        EXPECT_EQ(statusline(false), l.line);
        std::string got = l.statusbyte == 0x00 ? readall(0, 254, false) : "";
        EXPECT_TRUE(close(0, false));
        if (l.name[0] == '$')
            EXPECT_NE(got.find("INDISK81"), std::string::npos) << "the D81's listing";
        else
            EXPECT_EQ(got, l.content);
    }

    // A SAVE and a scratch by the image's name and type act in the image, not the directory.
    ASSERT_EQ(open(1, "/GAMES=D64/:NEW", false), 0x04);
    auto w = write(1, saved, false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 0x00);
    ASSERT_TRUE(close(1, false));
    EXPECT_EQ(statusline(false), ok);
    EXPECT_EQ(d64::joined(d64::check(d64::readfile(d64path))), "");
    auto files = d64::unpack(d64path);
    EXPECT_EQ(files["new.prg"], saved);
    EXPECT_EQ(files["inimage.prg"], inimage);
    EXPECT_EQ(treeof(s.workpath("games")), (std::set<std::string>{"indir.prg " + std::to_string(indir.size())}));
    ASSERT_EQ(open(15, "S/GAMES,D64/:NEW", false), 0x02);
    EXPECT_EQ(statusline(false), "01, FILES SCRATCHED,001,000,000");
    EXPECT_EQ(d64::joined(d64::check(d64::readfile(d64path))), "");
    files = d64::unpack(d64path);
    EXPECT_EQ(files.count("new.prg"), 0u);
    EXPECT_EQ(files["inimage.prg"], inimage);
}

} // namespace e2erequests
