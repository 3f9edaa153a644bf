// The status panel on a terminal of 40 columns, run under script(1) as a user runs it: the box
// and the lines of what is served fit without one character past the last column, and they show
// the folder, the link and its device, the last request and the bytes moved.
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/portfile.h"
#include "client/requests.h"
#include "client/transfers.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = e2e::fs;
using namespace std::chrono_literals;

constexpr int columns = 40;

// The screen a terminal of 40 columns shows after the program's output, and every place where
// the output ran past the last column (a terminal would wrap it onto the next line).
struct screen {
    std::vector<std::string> rows{1};
    std::size_t row = 0, column = 0;
    std::vector<std::string> overruns;

    void put(char c)
    {
        if (column >= columns) {
            overruns.push_back("row " + std::to_string(row) + ": " + rows[row] + c);
            return;
        }
        std::string& r = rows[row];
        if (r.size() <= column)
            r.resize(column + 1, ' ');
        r[column++] = c;
    }

    void feed(const std::string& bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t end = i + 2;
                while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end])))
                    ++end;
                std::string parameter = bytes.substr(i + 2, end - i - 2);
                char command = end < bytes.size() ? bytes[end] : 0;
                if (command == 'A')
                    row -= std::min<std::size_t>(row, parameter.empty() ? 1 : std::stoul(parameter));
                else if (command == 'K' && parameter == "2")
                    rows[row].clear();
                i = end; // colours, the cursor shown or hidden: nothing on the screen
            } else if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                if (++row == rows.size())
                    rows.emplace_back();
            } else if (static_cast<unsigned char>(c) >= 0x20 && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                put(c);
            }
        }
    }

    bool shows(const std::string& text) const
    {
        for (const auto& r : rows)
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string text;
        for (const auto& r : rows)
            text += "[" + r + "]\n";
        return text;
    }
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool waitfor(const fs::path& file, const std::string& text, std::chrono::milliseconds bound = 10s)
{
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms))
        if (slurp(file).find(text) != std::string::npos)
            return true;
    return false;
}

TEST(PanelWidth, FitsFortyColumnsAndShowsWhatIsServed)
{
    struct testcase {
        const char* what;
        bool serial;
        std::string link, device; // as the panel shows them; device "": the line's own
    };
    const testcase cases[] = {
        {"wiring A, inpout32.dll", false, "Link:   clocked-bit cable in wiring A", "Device: LPT1 (0x378), inpout32.dll"},
        {"the serial line named as an argument", true, "Link:   serial line, 115200 8N1", ""},
    };
    e2e::privateterminals(); // no server outside the test can take the serial case's line
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path root = fs::temp_directory_path() / ("fenneld-panel-" + std::to_string(::getpid()));
        fs::remove_all(root);
        // A folder whose path is longer than the panel is wide: its last part must show.
        fs::path folder = root / "collections" / "c64-games";
        fs::create_directories(folder);
        std::ofstream(folder / "game.prg", std::ios::binary) << std::string(200, 'g');

        std::vector<std::string> env;
        std::unique_ptr<client::link> link;
        std::string command = "stty cols 40 rows 24; exec " + e2e::programpath(c.serial ? "fenneld-com" : "fenneld-wa-lib");
        std::string device;
        if (c.serial) {
            link = client::openpseudoserial(device);
            command += " " + device;
        } else {
            std::string portfile = (root / "port").string();
            ASSERT_TRUE(client::createportfile(portfile));
            link = client::openclocked('A', portfile);
            env = {"FENNELD_PORTFILE=" + portfile, "LD_LIBRARY_PATH=" + e2e::virtualcabledir()};
        }
        ASSERT_TRUE(link);
        std::string expecteddevice = c.device.empty() ? "Device: " + device + " (line up)" : c.device;

        fs::path typescript = root / "typescript";
        int keys[2];
        ASSERT_EQ(::pipe(keys), 0);
        pid_t script = fork();
        if (script == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(keys[0], 0) < 0 || dup2(null, 1) < 0 || chdir(folder.c_str()) != 0)
                _exit(126);
            ::close(keys[1]);
            for (auto& e : env)
                ::putenv(e.data());
            execlp("script", "script", "-qfec", command.c_str(), typescript.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(keys[0]);
        ASSERT_TRUE(waitfor(folder / "fenneld.log", "ready.\n")) << slurp(typescript);

        client::session session{*link};
        client::bytes data;
        std::uint8_t openstatus = 0;
        EXPECT_EQ(client::load(session, client::typed("game"), data, openstatus), client::outcome::ok);
        EXPECT_EQ(data.size(), 200u);
        EXPECT_TRUE(waitfor(typescript, "Bytes:  200")) << slurp(typescript);

        ASSERT_EQ(::write(keys[1], "c", 1), 1); // the panel's button
        ::close(keys[1]);
        int status = -1;
        for (int waited = 0; waited < 500 && ::waitpid(script, &status, WNOHANG) == 0; ++waited)
            std::this_thread::sleep_for(10ms);
        if (::waitpid(script, &status, WNOHANG) == 0) {
            ::kill(script, SIGKILL);
            ::waitpid(script, &status, 0);
            ADD_FAILURE() << "the button did not end the program";
        }

        std::string output = slurp(typescript);
        // The program's output, without script's own first and last lines.
        std::size_t drawn = output.find('\033'), done = output.rfind("\nScript done");
        ASSERT_NE(drawn, std::string::npos) << output;
        screen s;
        s.feed(output.substr(drawn, done == std::string::npos || done < drawn ? std::string::npos : done - drawn));
        EXPECT_TRUE(s.overruns.empty()) << ::testing::PrintToString(s.overruns) << s.all();
        EXPECT_TRUE(s.shows("+-- Skylark fennel " FENNELD_EXPECTED_VERSION " ")) << s.all();
        EXPECT_TRUE(s.shows("[ Close Skylark ]")) << s.all();
        for (const auto& r : s.rows)
            if (!r.empty() && (r[0] == '|' || r[0] == '+')) {
                EXPECT_EQ(r.size(), static_cast<std::size_t>(columns)) << "a line of the box: [" << r << "]";
                EXPECT_EQ(r.back(), r[0]) << "a line of the box: [" << r << "]";
            }
        EXPECT_TRUE(s.shows("Folder: ...")) << "cut at the front:\n" << s.all();
        EXPECT_TRUE(s.shows("/collections/c64-games")) << s.all();
        EXPECT_TRUE(s.shows(c.link)) << s.all();
        EXPECT_TRUE(s.shows(expecteddevice)) << s.all();
        EXPECT_TRUE(s.shows("Last:   Read [0]")) << s.all();
        EXPECT_TRUE(s.shows("Bytes:  200")) << s.all();
        fs::remove_all(root);
    }
}

} // namespace
