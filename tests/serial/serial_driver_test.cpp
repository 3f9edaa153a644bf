// The serial driver's use of tout, the deadline and the port, over a scripted fake of the
// serial port: which missing bytes are timeouts, which are silent, and how the drains end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/serialport.h"
#include "platform/startup.h"
#include "state/log.h"

std::atomic<unsigned char> tout{0};
int vtime = 1;

namespace {

// The port's side of the script. A drain step: drained, interrupted by a signal that was not
// the deadline, or interrupted by the deadline passing (which runs timeout as the handler does).
enum class drainstep { drained, interrupted, deadline };

std::deque<std::optional<unsigned char>> incoming;
std::deque<drainstep> drains;
bool writesucceeds = true;
serialopen openresult = serialopen::ok;
int openerror = 0; // the cause a failing open leaves in errno
std::deque<serialwait> waits;   // what the idle waits find; input once the script is done
std::deque<bool> reopens;       // whether each reopen finds the line back; back once done
bool comesback = true;          // what serial_comesback answers
std::vector<std::string> trace; // port calls, deadline calls and log lines, in order
unsigned char toutatflush = 0;  // tout when the last bounded flush began
bool stopping = false;          // what stopasked and workerwanted answer
int stopatreopen = 0;           // the reopen (from 1) during which a stop is asked; 0: none

void reset(unsigned char initialtout)
{
    incoming.clear();
    drains.clear();
    writesucceeds = true;
    waits.clear();
    reopens.clear();
    comesback = true;
    trace.clear();
    tout = initialtout;
    stopping = false;
    stopatreopen = 0;
}

int countof(const std::string& entry)
{
    int n = 0;
    for (const auto& t : trace)
        n += t == entry;
    return n;
}

} // namespace

serialopen serial_open(const char* name)
{
    trace.push_back(std::string("open ") + name);
    errno = openerror;
    return openresult;
}

serialwait serial_await()
{
    if (waits.empty())
        return serialwait::input;
    serialwait w = waits.front();
    waits.pop_front();
    return w;
}

bool serial_comesback() { return comesback; }

bool serial_reopen(const char*)
{
    trace.push_back("reopen");
    if (countof("reopen") == stopatreopen)
        stopping = true;
    if (reopens.empty())
        return true;
    bool back = reopens.front();
    reopens.pop_front();
    return back;
}

void panel_line(bool up) { trace.push_back(up ? "line up" : "line down"); }

bool serial_read(unsigned char& byte)
{
    if (incoming.empty() || !incoming.front()) {
        if (!incoming.empty())
            incoming.pop_front();
        return false;
    }
    byte = *incoming.front();
    incoming.pop_front();
    return true;
}

bool serial_write(unsigned char byte)
{
    trace.push_back("write " + std::to_string(byte));
    return writesucceeds;
}

bool serial_writeall(const unsigned char* data, std::size_t length)
{
    trace.push_back("write " + std::to_string(length) + " bytes from " + std::to_string(data[0]));
    return writesucceeds;
}

bool serial_flush(unsigned bound_ms)
{
    if (bound_ms != 0) {
        toutatflush = tout;
        trace.push_back("bounded flush");
        return true;
    }
    trace.push_back("drain");
    if (drains.empty())
        return true;
    drainstep step = drains.front();
    drains.pop_front();
    if (step == drainstep::deadline)
        timeout(14);
    return step == drainstep::drained;
}

void serial_close() { trace.push_back("close"); }

// The default port stands for a device of the platform's; a named one is that device.
const char* serial_device(const char* name) { return std::string_view(name) == "COM2" ? "/dev/fake" : name; }
const char serial_defaultdevice[] = "/dev/fake";
const char* serial_permissionhint(const char*) { return "the group to join"; }

void startnote(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    trace.push_back(text);
}
void startfailbox(const char* text) { throw std::runtime_error(text); }
void startfail(const char* format, ...) { throw std::runtime_error(format); }
void endprocess(int) { throw std::runtime_error("endprocess"); }

bool lfopen(const char*) { return true; }
bool lfisopen() { return true; }
void lfprintf(const char* format, ...) { trace.push_back(format); }
void lfwrite(const char* text) { trace.push_back(text); }
void lfsettle() {}
void lfclose() {}

void armdeadline(unsigned seconds) { trace.push_back("arm " + std::to_string(seconds)); }
void canceldeadline() { trace.push_back("cancel"); }
void disarmdeadline() { trace.push_back("disarm"); }
bool stopasked() { return stopping; }
bool workerwanted() { return stopping; }

TEST(SerialDriver, MissingBytesAreTimeoutsOnlyInsideARequest)
{
    struct testcase {
        const char* name;
        unsigned char before;
        std::optional<unsigned char> byte;
        unsigned char after;
        std::vector<std::string> trace;
    };
    const testcase cases[] = {
        {"idle, no byte: silent", 2, std::nullopt, 1, {}},
        {"in a request, no byte: a timeout", 0, std::nullopt, 1, {"Timeout.\n", "bounded flush"}},
        {"after a timeout, no byte: silent", 1, std::nullopt, 1, {}},
        {"after a timeout, a byte clears tout", 1, 0x57, 0, {}},
        {"idle, a byte", 2, 0x00, 0, {}},
    };
    for (const auto& c : cases) {
        reset(c.before);
        incoming.push_back(c.byte);
        EXPECT_EQ(getb(), c.byte.value_or(0)) << c.name;
        EXPECT_EQ(tout, c.after) << c.name;
        EXPECT_EQ(trace, c.trace) << c.name << ": getb never touches the deadline";
    }
    // The timeout's flush may cut short a drain on another thread, which must then stop.
    EXPECT_EQ(toutatflush, 1) << "tout is set before the timeout's flush";
}

TEST(SerialDriver, SendArmsItsOwnDeadlineAndTimesOutWhenTheByteCannotGo)
{
    reset(0);
    EXPECT_EQ(sendb(0x42), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"arm 1", "write 66", "disarm"}));

    reset(0);
    writesucceeds = false;
    EXPECT_NE(sendb(0x42), 0);
    EXPECT_EQ(tout, 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"arm 1", "write 66", "cancel", "Timeout.\n", "bounded flush"}));

    // A run goes to the port in one write under one arming, and fails as one byte does.
    const unsigned char run[] = {7, 8, 9};
    reset(0);
    EXPECT_EQ(sendbytes(run, sizeof run), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"arm 1", "write 3 bytes from 7", "disarm"}));

    reset(0);
    writesucceeds = false;
    EXPECT_NE(sendbytes(run, sizeof run), 0);
    EXPECT_EQ(tout, 1);
    EXPECT_EQ(trace,
              (std::vector<std::string>{"arm 1", "write 3 bytes from 7", "cancel", "Timeout.\n", "bounded flush"}));
}

TEST(SerialDriver, CommandWaitReadsSilentlyUntilAByteComes)
{
    reset(0);
    incoming = {std::nullopt, std::nullopt, std::nullopt, 0x4F, 0x00};
    unsigned char command = 0;
    EXPECT_TRUE(awaitcommand(command));
    EXPECT_EQ(command, 0x4F);
    EXPECT_EQ(tout, 0);
    EXPECT_TRUE(trace.empty()) << "no log line and no deadline while idle";
    EXPECT_EQ(incoming.size(), 1u) << "the byte after the command is left for the handler";
}

// A hang-up while idle: one log line, the port tried again until it is back, one log line, and
// the command that then comes is served. No deadline is involved.
TEST(SerialDriver, AHungUpLineIsOpenedAgainUntilItIsBack)
{
    reset(0);
    waits = {serialwait::hungup};
    reopens = {false, false, true};
    incoming = {std::nullopt, 0x52};
    unsigned char command = 0;
    EXPECT_TRUE(awaitcommand(command));
    EXPECT_EQ(command, 0x52);
    EXPECT_EQ(trace, (std::vector<std::string>{"Serial line hung up.\n", "line down", "reopen", "reopen", "reopen",
                                               "Serial line back.\n", "line up"}));
}

// An orderly stop ends the idle wait with no command read and the link not gone: asked before
// the wait, waking it, or asked while a hung-up line is being opened again.
TEST(SerialDriver, AnOrderlyStopEndsTheIdleWait)
{
    struct testcase {
        const char* name;
        bool before;
        std::deque<serialwait> waits;
        int stopatreopen;
        std::vector<std::string> trace;
    };
    const testcase cases[] = {
        {"asked before the wait", true, {}, 0, {}},
        {"the wait woken", false, {serialwait::stop}, 0, {}},
        {"while the line is opened again", false, {serialwait::hungup}, 2,
         {"Serial line hung up.\n", "line down", "reopen", "reopen"}},
    };
    for (const auto& c : cases) {
        reset(0);
        stopping = c.before;
        waits = c.waits;
        stopatreopen = c.stopatreopen;
        reopens = {false, false, false, true};
        incoming = {0x52};
        unsigned char command = 0;
        EXPECT_FALSE(awaitcommand(command)) << c.name;
        EXPECT_EQ(linkgone(), nullptr) << c.name;
        EXPECT_EQ(trace, c.trace) << c.name;
        EXPECT_EQ(incoming.size(), 1u) << c.name << ": no byte is read";
    }
    stopping = false;
}

// A device that can never come back (a pseudo-terminal's own node) is not opened again: the
// hang-up and the reason go to the log, and the command loop is told that the link is gone and
// why, with no command read.
TEST(SerialDriver, ALineThatCannotComeBackIsNotOpenedAgain)
{
    reset(0);
    waits = {serialwait::hungup};
    comesback = false;
    incoming = {0x52};
    unsigned char command = 0;
    ASSERT_EQ(linkgone(), nullptr);
    EXPECT_FALSE(awaitcommand(command));
    ASSERT_NE(linkgone(), nullptr);
    EXPECT_EQ(std::string(linkgone()).rfind("/dev/fake: the pseudo-terminal hung up", 0), 0u) << linkgone();
    ASSERT_EQ(trace.size(), 3u) << "hang-up, line down, the reason in the log";
    EXPECT_EQ(trace[0], "Serial line hung up.\n");
    EXPECT_EQ(trace[1], "line down");
    EXPECT_NE(trace[2].find("pseudo-terminal"), std::string::npos) << trace[2];
    EXPECT_EQ(countof("reopen"), 0);
    EXPECT_EQ(incoming.size(), 1u) << "nothing is read from the line that is gone";
}

TEST(SerialDriver, DrainsEndOnlyWhenDrainedOrTheDeadlinePassed)
{
    struct testcase {
        const char* name;
        unsigned seconds; // 0: the drain after a request (endrequest)
        unsigned char before;
        std::vector<drainstep> steps;
        bool drained;
    };
    const testcase cases[] = {
        {"after a request", 0, 1, {drainstep::drained}, true},
        // The deadline's timer re-arms itself when it fires early: not an expiry.
        {"after a request, early signals", 0, 0, {drainstep::interrupted, drainstep::interrupted, drainstep::drained}, true},
        {"after a request, held up", 0, 0, {drainstep::interrupted, drainstep::deadline}, false},
        {"inside a read", 3, 0, {drainstep::interrupted, drainstep::drained}, true},
        {"inside a read, held up", 1, 0, {drainstep::deadline}, false},
    };
    for (const auto& c : cases) {
        reset(c.before);
        drains.assign(c.steps.begin(), c.steps.end());
        bool drained = true;
        if (c.seconds == 0)
            endrequest();
        else
            drained = drainlink(c.seconds);
        std::size_t drainsdone = c.steps.size();
        EXPECT_TRUE(drains.empty()) << c.name;
        EXPECT_EQ(countof("drain"), static_cast<int>(drainsdone)) << c.name;
        EXPECT_EQ(countof("Timeout.\n"), c.drained ? 0 : 1) << c.name;
        EXPECT_EQ(tout, c.drained ? 0 : 1) << c.name;
        if (c.seconds != 0) {
            EXPECT_EQ(drained, c.drained) << c.name;
        }
        std::string arm = "arm " + std::to_string(c.seconds ? c.seconds : 1);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.front(), arm) << c.name;
        EXPECT_EQ(trace.back(), "cancel") << c.name;
    }
}

TEST(SerialDriver, StartAndShutdown)
{
    struct testcase {
        serialopen result;
        int error;
        const char* failure; // nullptr: starts
        const char* note;    // the line before it that names the device and the cause
        const char* device = nullptr; // named on the command line; nullptr: the default port
        const char* hint = nullptr;   // the line after the note that tells how to mend it
    };
    const testcase cases[] = {
        {serialopen::ok, 0, nullptr, nullptr},
        {serialopen::openfailed, ENOENT, "Unable to configure the serial port",
         "/dev/fake: cannot open the serial port: No such file or directory"},
        {serialopen::openfailed, EACCES, "Unable to configure the serial port",
         "/dev/fake: cannot open the serial port: Permission denied", nullptr, "the group to join"},
        {serialopen::configfailed, ENOTTY, "Unable to configure the serial port",
         "/dev/fake: cannot set up the serial line: Inappropriate ioctl for device"},
        {serialopen::timeoutsfailed, EIO, "Unable to set the timeout parameters",
         "/dev/fake: cannot set the serial port's time-outs: Input/output error"},
        {serialopen::busy, EWOULDBLOCK, "Unable to configure the serial port",
         "/dev/fake: the serial port is in use by another program"},
        {serialopen::ok, 0, nullptr, nullptr, "/dev/ttyUSB0"},
        {serialopen::openfailed, ENOENT, "Unable to configure the serial port",
         "/dev/ttyUSB7: cannot open the serial port: No such file or directory", "/dev/ttyUSB7"},
    };
    for (const auto& c : cases) {
        reset(0);
        openresult = c.result;
        openerror = c.error;
        linkdevice(c.device);
        if (c.failure) {
            try {
                linkinit();
                ADD_FAILURE() << c.failure << ": linkinit returned";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.failure);
            }
        } else {
            EXPECT_NO_THROW(linkinit());
            EXPECT_EQ(trace.back(), "line up") << "the panel shows the line";
        }
        EXPECT_EQ(trace.front(), std::string("open ") + (c.device ? c.device : "COM2"));
        if (c.hint) {
            ASSERT_GE(trace.size(), 2u);
            EXPECT_EQ(trace[trace.size() - 2], c.note) << "which device, and why";
            EXPECT_EQ(trace.back(), c.hint) << "how to mend it";
        } else if (c.note) {
            EXPECT_EQ(trace.back(), c.note) << "which device, and why";
        }
    }
    linkdevice(nullptr);
    openresult = serialopen::ok;
    openerror = 0;

    reset(0);
    linkshutdown();
    EXPECT_EQ(trace, (std::vector<std::string>{"bounded flush", "close"})) << "no deadline covers it: bounded";
}
