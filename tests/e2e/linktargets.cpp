// The targets of the nibble cable and the serial line, for every suite that runs over a link.
#include <algorithm>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/portfile.h"
#include "tests/e2e/harness.h"

namespace e2e {

target nibbletarget(std::string_view program)
{
    std::string name(program.substr(program.find('-') + 1));
    std::replace(name.begin(), name.end(), '-', '_');
    return {name, {programpath(program)},
            [](const place& p, std::vector<std::string>& env) -> std::unique_ptr<client::link> {
                std::string portfile = (p.root / "port").string();
                if (!client::createportfile(portfile))
                    return nullptr;
                env.push_back("FENNELD_PORTFILE=" + portfile);
                env.push_back("LD_LIBRARY_PATH=" + virtualcabledir());
                return client::opennibble(portfile);
            }};
}

bool privateterminals()
{
    static const bool own = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        if (::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0)
            return false;
        // A /dev/ptmx device node may still lead to the shared instance on an older kernel;
        // one that is a link into /dev/pts already leads to the new one.
        struct stat node{};
        if (::lstat("/dev/ptmx", &node) == 0 && !S_ISLNK(node.st_mode) &&
            ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
            ::umount2("/dev/pts", MNT_DETACH);
            return false;
        }
        return true;
    }();
    return own;
}

target serialtarget()
{
    privateterminals();
    return {"com", {programpath("fenneld-com")},
            [](const place&, std::vector<std::string>& env) -> std::unique_ptr<client::link> {
                std::string device;
                auto l = client::openpseudoserial(device);
                if (l)
                    env.push_back("FENNELD_COM2=" + device);
                return l;
            }};
}

// The client's end of the pluggable line; empty while unplugged.
struct pluggableline::line final : client::link {
    std::unique_ptr<client::link> l;
    bool request() override { return l && l->request(); }
    bool put(std::uint8_t b) override { return l && l->put(b); }
    bool get(std::uint8_t& b) override { return l && l->get(b); }
    void settimeout(int ms) override
    {
        if (l)
            l->settimeout(ms);
    }
    bool send() override { return l && l->send(); }
};

pluggableline::pluggableline() = default;
pluggableline::~pluggableline() = default;

target pluggableline::serial(bool ownnode)
{
    target t = serialtarget();
    t.connect = [this, ownnode](const place& p, std::vector<std::string>& env) -> std::unique_ptr<client::link> {
        name = p.root / "com2";
        auto made = std::make_unique<line>();
        current = made.get();
        if (!plug())
            return nullptr;
        fs::path device = name;
        if (ownnode) {
            std::error_code error;
            device = fs::read_symlink(name, error);
            if (error)
                return nullptr;
        }
        env.push_back("FENNELD_COM2=" + device.string());
        return made;
    };
    return t;
}

bool pluggableline::plug()
{
    std::string device;
    current->l = client::openpseudoserial(device);
    fs::path fresh = name.string() + ".new";
    std::error_code error;
    fs::remove(fresh, error);
    fs::create_symlink(device, fresh, error);
    if (!current->l || error)
        return false;
    fs::rename(fresh, name, error); // in one step: the server never sees a name half made
    return !error;
}

void pluggableline::unplug()
{
    std::error_code ignored;
    fs::remove(name, ignored);
    current->l.reset(); // both sides of the client's pseudo-terminal closed
}

std::vector<target> linktargets()
{
    std::vector<target> all = clockedtargets();
    all.push_back(nibbletarget());
    all.push_back(serialtarget());
    return all;
}

} // namespace e2e
