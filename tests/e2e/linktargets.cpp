// The targets of the nibble cable and the serial line, for every suite that runs over a link.
#include <algorithm>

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

target serialtarget()
{
    return {"com", {programpath("fenneld-com")},
            [](const place&, std::vector<std::string>& env) -> std::unique_ptr<client::link> {
                std::string device;
                auto l = client::openpseudoserial(device);
                if (l)
                    env.push_back("FENNELD_COM2=" + device);
                return l;
            }};
}

std::vector<target> linktargets()
{
    std::vector<target> all = clockedtargets();
    all.push_back(nibbletarget());
    all.push_back(serialtarget());
    return all;
}

} // namespace e2e
