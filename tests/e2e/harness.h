// End-to-end harness: a real fenneld program in a temporary working directory, reached through
// the client side over a real link, with its log, standard error and exit status at hand.
// Other suites run over it by naming a target: the program and how to reach it.
#pragma once

#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "client/link.h"

namespace e2e {

namespace fs = std::filesystem;

// Where a test run lives: root holds the port file and the captured standard error; work is
// the program's working directory, the tree it serves, and holds only what the test puts there.
struct place {
    fs::path root, work;
};

// A program under test and how the client reaches it.
struct target {
    std::string name;                 // for test names: letters, digits, '_'
    std::vector<std::string> command; // argv; command[0] is the program's path
    // Prepare the link before the program starts: returns the client's end (nullptr on
    // failure) and adds the program's environment entries ("NAME=value") to env.
    std::function<std::unique_ptr<client::link>(const place&, std::vector<std::string>& env)> connect;
    // The program writes its log with text-mode line ends (Windows): log() reads them as '\n'.
    bool textmodelog = false;
};

// The build's programs and libraries.
std::string programpath(std::string_view name); // e.g. "fenneld-wa-lib"
std::string virtualcabledir();                  // the folder of the virtual cable's inpout32.dll

// A clocked-bit program ("fenneld-wa-lib", ...) over the virtual cable in its wiring.
target clockedtarget(std::string_view program, char wiring);
// The four -lib programs of the clocked-bit cable, wirings A to D.
std::vector<target> clockedtargets();
// The nibble cable's program over the virtual cable.
target nibbletarget(std::string_view program = "fenneld-nib-lib");
// fenneld-com over a new pseudo-terminal (FENNELD_COM2 names its other side). The serial
// link gathers what is put and sends it before its next get; call link().send() to push out
// bytes that no get follows. Making the target first makes the process's terminals its own
// (privateterminals), so call it before the test starts threads.
target serialtarget();
// From now on this process and the programs it starts make their pseudo-terminals in a devpts
// instance of their own (a mount namespace of this process). Outside it nobody can open them: a
// server elsewhere whose line hung up reopens its /dev/pts/N about once a second, and would
// otherwise take a test's line that got the same number, read its bytes and answer in its
// server's place. Only while the process has one thread; false where it cannot be done (not
// root, no namespaces): the terminals stay shared.
bool privateterminals();
// Every link: the four clocked-bit wirings, the nibble cable and the serial line.
std::vector<target> linktargets();
// The same target on its quick program, which differs only in a shorter link second, where the
// build has them (the test presets); otherwise the target as it is. The client is told the
// second (setserversecond). For the sweeps that wait out the deadline at every byte: what they
// prove does not rest on how long the second is.
target quick(target t);

// A serial line that the test unplugs and plugs in again, as a USB adapter comes back under its
// name: the server's device (FENNELD_COM2) is a symbolic link to the pseudo-terminal of the
// moment, gone while the line is unplugged, so that a reopen never finds another test's
// terminal by its number. The target's link stays valid; it fails while unplugged. Keep the
// object alive as long as the server. With ownnode the server is given the pseudo-terminal's
// own node (/dev/pts/N) instead, which once unplugged can never come back under its name.
struct pluggableline {
    pluggableline();
    ~pluggableline();
    target serial(bool ownnode = false); // fenneld-com on this line
    bool plug();
    void unplug();

    fs::path name;
    struct line;
    line* current = nullptr; // owned by the server's link
};

// The processors this process may run on: not the machine's count, as a test may be confined to
// fewer, and no more than CTest gave it (FENNELD_TEST_PROCESSORS). A test that runs several
// programs and clients at once sizes its pool by it.
unsigned processorsallowed();

// Name a parameterised test after its target, and print it by name.
inline void PrintTo(const target& t, std::ostream* os) { *os << t.name; }
struct targetname {
    template <typename info> std::string operator()(const info& i) const { return i.param.name; }
};

class server {
public:
    explicit server(target t);
    ~server(); // kills a program still running and removes the directories
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Connect the client, start the program, and (waitready) wait for its first "ready.".
    // Entries of envchanges override the environment: "NAME=value" sets, "NAME" removes.
    bool start(const std::vector<std::string>& envchanges = {}, bool waitready = true);

    client::link& link() { return *clientlink; }
    const place& dirs() const { return where; }
    fs::path workpath(std::string_view name) const { return where.work / name; }

    std::string log() const;
    std::vector<std::string> loglines() const;
    // Wait until the log holds text (a whole line when it ends in '\n') at least count times.
    bool waitlog(std::string_view text, int count = 1, int timeoutms = 5000) const;
    int count(std::string_view text) const;
    std::string errors() const; // standard error so far

    bool running();
    // Send sig and wait for the exit; the exit status, 128+signal when killed by one, -1 when
    // the program did not end within the bound (it is then killed).
    int stop(int sig = SIGTERM, int timeoutms = 5000);
    // Wait for the program to end by itself; same results.
    int wait(int timeoutms = 5000);
    pid_t pid() const { return child; }

private:
    target what;
    place where;
    std::unique_ptr<client::link> clientlink;
    pid_t child = -1;
    int status = -1;
};

} // namespace e2e
