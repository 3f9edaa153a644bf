// The status window on a terminal: the dialog's caption, texts and button drawn as text, and a
// live line with the last log text and the bytes moved. Enter or the mnemonic C presses the
// button. Without a terminal the program runs headless and only a signal ends it. Stopped
// (Ctrl-Z) it gives the terminal back; continued in the foreground it takes it again.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/panel.h"
#include "resources/texts.h"

namespace {

constexpr std::size_t notesize = 60;

std::atomic<bool> interactive{false};
std::atomic<bool> terminalchanged{false}; // the terminal is ours: no echo, no line editing
std::atomic<bool> resumed{false};         // continued after a stop: take the terminal again
// Given back for good: the program is ending, perhaps from the worker while the main loop runs,
// which must not take the terminal again in the meantime.
std::atomic<bool> restored{false};
termios saved{};

// Written by the worker, read by the main thread: a line never needs to be exact, only safe.
std::array<std::atomic<char>, notesize> note{};
std::atomic<unsigned> noteversion{0};
std::atomic<std::uint64_t> bytes{0};
std::atomic<int> linestate{-1}; // -1: no line that can go away; 0 down; 1 up

void put(const char* text) { [[maybe_unused]] auto n = ::write(STDOUT_FILENO, text, std::strlen(text)); }

void drawlive()
{
    char text[notesize + 1];
    std::size_t n = 0;
    for (; n < notesize; ++n) {
        text[n] = note[n].load(std::memory_order_relaxed);
        if (text[n] == 0)
            break;
    }
    text[n] = 0;
    // Kept within the terminal's width: a wrapped line would not be cleared by the next redraw.
    winsize size{};
    int columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    int state = linestate.load(std::memory_order_relaxed);
    const char* shownstate = state < 0 ? "" : state ? "  line up" : "  LINE DOWN";
    int room = columns - 22 - static_cast<int>(std::strlen(shownstate));
    int textwidth = room < 40 ? (room > 0 ? room : 0) : 40;
    char line[160];
    std::snprintf(line, sizeof line, "\r\033[2K %-*.*s %12llu bytes%s", textwidth, textwidth, text,
                  static_cast<unsigned long long>(bytes.load(std::memory_order_relaxed)), shownstate);
    put(line);
}

void drawpanel()
{
    const char* texts[] = {FENNELD_TEXT102, FENNELD_TEXT103, FENNELD_TEXT104, FENNELD_TEXT105,
                           "", FENNELD_TEXT106, FENNELD_TEXT107};
    char line[128];
    std::snprintf(line, sizeof line, "\033[?25l+-- %s %.*s+\r\n", FENNELD_CAPTION,
                  static_cast<int>(40 - std::strlen(FENNELD_CAPTION) - 5), "-----------------------------------------");
    put(line);
    for (const char* text : texts) {
        std::snprintf(line, sizeof line, "| %-38s |\r\n", text);
        put(line);
    }
    put("|                                        |\r\n");
    put("|           [ \033[4mC\033[0mlose Skylark ]            |\r\n");
    put("+----------------------------------------+\r\n");
    drawlive();
}

bool foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Give the terminal back as it was. Only from the foreground: a background process that sets
// the terminal is stopped for it.
void release()
{
    if (foreground() && terminalchanged.exchange(false)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        put("\033[?25h\r\n");
    }
}

void onstop(int);

void handle(int sig, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Ctrl-Z: give the terminal back, then stop as the default action would. Continued, the
// main loop takes the terminal again (also when the stop was refused to an orphaned group).
void onstop(int)
{
    int error = errno;
    release();
    handle(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    handle(SIGTSTP, onstop);
    resumed = true;
    errno = error;
}

void oncontinue(int) { resumed = true; }

// Raw keys, hidden cursor, the whole panel drawn: at start and after every continue, when the
// program is in the foreground.
bool take()
{
    if (restored || !foreground())
        return false;
    if (!terminalchanged) {
        if (tcgetattr(STDIN_FILENO, &saved) != 0)
            return false;
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        terminalchanged = true;
        // Given back while it was being taken: whichever of the two sees the other gives it back.
        if (restored) {
            release();
            return false;
        }
    }
    drawpanel();
    return true;
}

} // namespace

void panel_show()
{
    // Started in the background (`fenneld-wa-lib &`), the terminal belongs to another job:
    // taking it would stop the program, so it runs headless.
    interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && take();
    if (!interactive)
        return;
    handle(SIGTSTP, onstop);
    handle(SIGCONT, oncontinue);
}

void panel_run()
{
    unsigned shown = noteversion;
    std::uint64_t shownbytes = bytes;
    for (;;) {
        if (!interactive || restored) {
            // A bounded wait, not pause(): a signal that arrives just before the wait and is held
            // back (as ThreadSanitizer holds signals until the thread next leaves a call) would
            // otherwise never be acted on. Each wake costs a moment once a second.
            poll(nullptr, 0, 1000);
            continue;
        }
        if (resumed.exchange(false) || !terminalchanged) {
            // Continued in the background (bg): wait to be brought to the foreground.
            if (!take()) {
                poll(nullptr, 0, 1000);
                continue;
            }
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, 1000);
        if (ready > 0) {
            char key = 0;
            ssize_t n = ::read(STDIN_FILENO, &key, 1);
            if (n == 0) {
                interactive = false; // the terminal went away: go on headless
                continue;
            }
            if (key == '\r' || key == '\n' || key == 'c' || key == 'C')
                return;
        }
        if (noteversion != shown || bytes != shownbytes) {
            shown = noteversion;
            shownbytes = bytes;
            drawlive();
        }
    }
}

void panel_note(const char* text, std::size_t length)
{
    // "ready." and the close that ends every transfer would hide what was served.
    if (!interactive || std::strncmp(text, "ready.", 6) == 0 || std::strncmp(text, "Close [", 7) == 0)
        return;
    std::size_t n = 0;
    for (; n < length && n < notesize - 1 && text[n] != '\n'; ++n)
        note[n].store(text[n], std::memory_order_relaxed);
    note[n].store(0, std::memory_order_relaxed);
    noteversion.fetch_add(1, std::memory_order_relaxed);
}

void panel_bytes(std::uint64_t total) { bytes.store(total, std::memory_order_relaxed); }

void panel_line(bool up)
{
    linestate.store(up ? 1 : 0, std::memory_order_relaxed);
    noteversion.fetch_add(1, std::memory_order_relaxed); // redraw the live line
}

void panel_restore()
{
    restored = true;
    release();
}
