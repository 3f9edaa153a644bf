// Start-up, and the main thread's part of the run.
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "platform/deadline.h"
#include "platform/panel.h"
#include "platform/signals.h"
#include "platform/startup.h"
#include "platform/thread.h"
#include "server/fenneld.h"
#include "state/log.h"
#include "state/status.h"

// "--version" or "--help" (or "/?", as Windows programs are asked) as the only argument answers
// and ends before any port is touched, so asking a program what it is never starts a server.
// Anything else is ignored: there are no options.
static void answerquestion(int argc, char** argv)
{
    if (argc != 2)
        return;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", argp_program_version);
    } else if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "/?") == 0) {
        std::printf("usage: %s\n"
                    "Serves the working directory to a Commodore 64 until SIGINT, SIGTERM, SIGHUP or\n"
                    "SIGQUIT (or the status panel's button); one line per request goes to %s there.\n"
                    "There are no options. See fenneld(1).\n",
                    argv[0], logfilename);
    } else {
        return;
    }
    std::fflush(stdout);
    endprocess(0);
}

void init(int argc, char** argv)
{
    answerquestion(argc, argv);
    // Port access (or the serial port) first: a binding failure leaves no log file behind.
    linkinit();
    if (!lfopen(logfilename))
        startfail("Opening logfile '%s'", logfilename);
}

int main(int argc, char** argv)
{
    init(argc, argv);
    lfprintf("%s\n", argp_program_version);
    deadline_install(timeout);
    installshutdown(terminate);
    closeallchannels();
    seterror(dos::version, 0);
    panel_show();
    startworker(SkylarkLoop);
    panel_run();
    terminate(0);
}
