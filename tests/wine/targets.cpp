/*
 * Builds targets that start a Windows program through the Wine loader. Each target pairs a command
 * line with a callback that opens the client's end of the cable or serial line and fills in the
 * program's environment. The callbacks replace whatever environment they are handed, and a null
 * link means the connection could not be set up.
 */
#include "tests/wine/targets.h"

#include <system_error>

#include "client/link.h"
#include "client/portfile.h"

namespace winetests {

namespace fs = std::filesystem;

const fs::path mingwdir = WINE_MINGWDIR;
const fs::path helpersdir = WINE_HELPERSDIR;
const fs::path prefix = WINE_PREFIX;

// The path is made absolute first because the drive prefix needs a rooted one: /tmp/port becomes
// Z:\tmp\port.
std::string winpath(const fs::path& path)
{
    std::string text = "Z:" + fs::absolute(path).string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

std::vector<std::string> wineenv(int display)
{
    return {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
            display >= 0 ? "DISPLAY=:" + std::to_string(display) : "DISPLAY"};
}

namespace {

std::vector<std::string> winecommand(const std::string& program)
{
    // The loader itself, so that the process the harness signals and waits for is the program.
    return {WINE_LOADER, (mingwdir / (program + ".exe")).string()};
}

} // namespace

e2e::target cabletarget(const std::string& program, cable kind, char wiring, int display, bool withlibrary)
{
    // "fenneld-wa-lib" becomes "wine_wa_lib"; a program name without a dash is kept whole, since
    // npos + 1 wraps to 0.
    std::string name = "wine_" + program.substr(program.find('-') + 1);
    for (char& c : name)
        if (c == '-')
            c = '_';
    // The callback captures by copy because it can run after this function has returned.
    e2e::target t{name, winecommand(program),
                  [=](const e2e::place& p, std::vector<std::string>& env) -> std::unique_ptr<client::link> {
                      std::string portfile = (p.root / "port").string();
                      if (!client::createportfile(portfile))
                          return nullptr;
                      // This assignment discards earlier entries, so the additions must follow it.
                      env = wineenv(display);
                      env.push_back("FENNELD_PORTFILE=" + winpath(portfile));
                      env.push_back(withlibrary ? "WINEPATH=" + winpath(mingwdir / "virtualcable") : "WINEPATH");
                      return kind == cable::clocked ? client::openclocked(wiring, portfile)
                                                    : client::opennibble(portfile);
                  }};
    t.textmodelog = true;
    return t;
}

e2e::target comtarget(bool present)
{
    e2e::target t{"wine_com", winecommand("fenneld-com"),
                  [=](const e2e::place&, std::vector<std::string>& env) -> std::unique_ptr<client::link> {
                      std::string device;
                      auto link = client::openpseudoserial(device);
                      fs::path com2 = prefix / "dosdevices" / "com2";
                      std::error_code ignored;
                      // Removed even when present is false, so that no earlier mapping remains;
                      // create_symlink would also throw if the name still existed.
                      fs::remove(com2, ignored);
                      if (present && link)
                          fs::create_symlink(device, com2);
                      env = wineenv(-1);
                      return link;
                  }};
    t.textmodelog = true;
    return t;
}

} // namespace winetests
