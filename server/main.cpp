// Start-up, and the main thread's part of the run.
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "platform/deadline.h"
#include "platform/logfile.h"
#include "platform/panel.h"
#include "platform/signals.h"
#include "platform/startup.h"
#include "platform/thread.h"
#include "server/fenneld.h"
#include "state/log.h"
#include "state/status.h"

// The command line: -h, --help (or "/?", as Windows programs are asked) and --version answer and
// end before any port is touched, so asking a program what it is never starts a server. The
// serial line takes the device it serves; anything else ends the program with exit status 2.
static void usage(const char* program)
{
    char over[256];
    linkdescription(over, sizeof over);
    std::printf("usage: %s%s%s\n"
                "Serves the working directory to a Commodore 64 as one more drive, over\n%s\n"
                "One line per request goes to %s there, or where FENNELD_LOG says.\n"
                "%s"
                "  -h, --help  print this text\n"
                "  --version   print the version\n",
                program, linkoperand ? " " : "", linkoperand ? "[DEVICE]" : "", over, logfilename, stophelp);
}

[[noreturn]] static void wrongargument(const char* problem, const char* argument, const char* program)
{
    startnote("%s '%s'; see '%s --help'", problem, argument, program);
    endprocess(2);
}

static void readarguments(int argc, char** argv)
{
    const char* program = argc > 0 ? argv[0] : "fenneld";
    bool optionsended = false;
    const char* device = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool option = !optionsended && arg[0] == '-' && arg[1] != 0;
        if (!optionsended && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 ||
                              std::strcmp(arg, "/?") == 0)) {
            usage(program);
        } else if (option && std::strcmp(arg, "--version") == 0) {
            std::printf("%s\n", argp_program_version);
        } else if (option && std::strcmp(arg, "--") == 0) {
            optionsended = true;
            continue;
        } else if (option) {
            wrongargument("unknown option", arg, program);
        } else if (linkoperand && !device) {
            device = arg;
            continue;
        } else {
            wrongargument(linkoperand ? "more than one device:" : "this program takes no argument:", arg, program);
        }
        std::fflush(stdout);
        endprocess(0);
    }
    if (device)
        linkdevice(device);
}

void init(int argc, char** argv)
{
    readarguments(argc, argv);
    // Port access (or the serial port) first: a binding failure leaves no log file behind.
    linkinit();
    const char* log = logfile_place(logfilename);
    if (!log)
        startfail("Opening logfile named by FENNELD_LOG");
    if (!lfopen(log))
        startfail("Opening logfile '%s'", log);
}

int main(int argc, char** argv)
{
    init(argc, argv);
    lfprintf("%s\n", argp_program_version);
    deadline_install(timeout);
    installshutdown(terminate);
    installdiskchange();
    closeallchannels();
    seterror(dos::version, 0);
    char link[64], device[256];
    linksummary(link, sizeof link, device, sizeof device);
    panel_served(link, device);
    panel_show();
    startworker(SkylarkLoop);
    panel_run();
    terminate(0);
}
