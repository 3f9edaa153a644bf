// The status window on a terminal: the dialog's caption, texts and button drawn as text in 40
// columns, and below them what is served (the folder, the link and its device) and the live
// lines: the disk a change entered, the last request and the bytes moved. Enter or the mnemonic C
// presses the button; N, P and F ask for the next, the previous and the first disk of the swap
// list. Without a terminal the program runs headless and only a signal ends it. Stopped
// (Ctrl-Z) it gives the terminal back; continued in the foreground it takes it again.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/panel.h"
#include "platform/thread.h"
#include "resources/texts.h"

namespace {

constexpr std::size_t notesize = 60;
constexpr int boxwidth = 40; // the panel fits a terminal of 40 columns
constexpr std::size_t disksize = 64;

std::atomic<bool> interactive{false};
std::atomic<bool> terminalchanged{false}; // the terminal is ours: no echo, no line editing
std::atomic<bool> resumed{false};         // continued after a stop: take the terminal again
// Given back for good: the program is ending, perhaps from the worker while the main loop runs,
// which must not take the terminal again in the meantime.
std::atomic<bool> restored{false};
termios saved{};

// Set before the panel is shown, read only after.
char folder[4096] = "";
char linktext[64] = "", devicetext[256] = "";

// Written by the worker, read by the main thread: a line never needs to be exact, only safe.
std::array<std::atomic<char>, notesize> note{};
std::size_t notelength = 0; // the worker's own: where a log line that goes on continues
bool noteopen = false;      // the last text did not end its line
std::atomic<unsigned> noteversion{0};
std::atomic<std::uint64_t> bytes{0};
std::atomic<int> linestate{-1}; // -1: no line that can go away; 0 down; 1 up
std::array<std::atomic<char>, disksize> disk{};
bool livedrawn = false;         // the main thread's: the live lines are on the screen

void put(const char* text) { [[maybe_unused]] auto n = ::write(STDOUT_FILENO, text, std::strlen(text)); }

int terminalwidth()
{
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A label and its text in at most width columns, the text cut with "..." when it is too long: at
// the front for a folder (its last parts tell most), else at the end. Control characters show as
// '?'; a UTF-8 sequence counts as one column.
void shownline(char* line, std::size_t size, const char* label, const char* text, int width, bool cutfront)
{
    int room = width - static_cast<int>(std::strlen(label));
    const char* from = text;
    const char* to = text + std::strlen(text);
    int columns = 0;
    for (const char* c = from; c < to; ++c)
        columns += !continuation(*c);
    bool cut = columns > room;
    if (cut) {
        int keep = room > 3 ? room - 3 : 0;
        for (int drop = columns - keep; drop > 0; --drop) {
            if (cutfront)
                for (++from; from < to && continuation(*from); ++from) {
                }
            else
                for (--to; to > from && continuation(*to); --to) {
                }
        }
    }
    std::size_t at = static_cast<std::size_t>(std::snprintf(line, size, "%s%s", label, cut && cutfront && room > 3 ? "..." : ""));
    for (const char* c = from; c < to && at + 4 < size; ++c)
        line[at++] = static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F ? '?' : *c;
    std::snprintf(line + at, size - at, "%s", cut && !cutfront && room > 3 ? "..." : "");
}

// The lines below the box: what is served, the last request, the bytes moved. Each is kept
// within the terminal's width, so that no line wraps and a redraw puts every line back in place.
template <std::size_t size> std::size_t loadtext(const std::array<std::atomic<char>, size>& from, char (&text)[size + 1])
{
    std::size_t n = 0;
    for (; n < size; ++n) {
        text[n] = from[n].load(std::memory_order_relaxed);
        if (text[n] == 0)
            break;
    }
    text[n] = 0;
    return n;
}

void drawlive()
{
    char text[notesize + 1], diskname[disksize + 1];
    std::size_t n = loadtext(note, text);
    loadtext(disk, diskname);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == ':'))
        text[--n] = 0;
    int width = terminalwidth() - 1;
    if (width > 79)
        width = 79;
    int state = linestate.load(std::memory_order_relaxed);
    char device[320];
    std::snprintf(device, sizeof device, "%s%s", devicetext, state < 0 ? "" : state ? " (line up)" : " (LINE DOWN)");
    char moved[64];
    std::snprintf(moved, sizeof moved, "%llu", static_cast<unsigned long long>(bytes.load(std::memory_order_relaxed)));
    const struct {
        const char* label;
        const char* text;
        bool cutfront;
    } rows[] = {
        {" Folder: ", folder, true},   {" Link:   ", linktext, false}, {" Device: ", device, false},
        {" Disk:   ", diskname[0] ? diskname : "N next, P previous, F first", false},
        {" Last:   ", text[0] ? text : "none yet", false},    {" Bytes:  ", moved, false},
    };
    // Back to the first of the lines drawn before, then each line anew.
    put(livedrawn ? "\r\033[5A" : "\r");
    char line[512];
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        put("\033[2K");
        shownline(line, sizeof line, rows[i].label, rows[i].text, width, rows[i].cutfront);
        put(line);
        put(i + 1 < std::size(rows) ? "\r\n" : "\r");
    }
    livedrawn = true;
}

void drawpanel()
{
    const char* texts[] = {FENNELD_TEXT102, FENNELD_TEXT103, FENNELD_TEXT104, FENNELD_TEXT105,
                           "", FENNELD_TEXT106, FENNELD_TEXT107, ""};
    constexpr int inner = boxwidth - 4; // "| " text " |"
    char line[128];
    std::snprintf(line, sizeof line, "\033[?25l+-- %s %.*s+\r\n", FENNELD_CAPTION,
                  boxwidth - 6 - static_cast<int>(std::strlen(FENNELD_CAPTION)),
                  "----------------------------------------");
    put(line);
    for (const char* text : texts) {
        std::snprintf(line, sizeof line, "| %-*.*s |\r\n", inner, inner, text);
        put(line);
    }
    // The button, centred: its mnemonic underlined.
    constexpr int button = 17; // "[ Close Skylark ]"
    int before = (inner - button) / 2;
    std::snprintf(line, sizeof line, "| %*s[ \033[4mC\033[0mlose Skylark ]%*s |\r\n", before, "",
                  inner - button - before, "");
    put(line);
    std::snprintf(line, sizeof line, "+%.*s+\r\n", boxwidth - 2, "----------------------------------------");
    put(line);
    livedrawn = false;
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
    int quickpolls = 0; // after a disk key: the change is shown as soon as the worker has made it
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
        int ready = poll(&input, 1, quickpolls > 0 ? (--quickpolls, 20) : 1000);
        if (ready > 0) {
            char key = 0;
            ssize_t n = ::read(STDIN_FILENO, &key, 1);
            if (n == 0) {
                interactive = false; // the terminal went away: go on headless
                continue;
            }
            if (key == '\r' || key == '\n' || key == 'c' || key == 'C')
                return;
            bool next = key == 'n' || key == 'N', previous = key == 'p' || key == 'P', first = key == 'f' || key == 'F';
            if (next || previous || first) {
                askdiskchange(next ? 1 : previous ? -1 : 0, first);
                quickpolls = 100;
            }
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
    if (!interactive || (!noteopen && (std::strncmp(text, "ready.", 6) == 0 || std::strncmp(text, "Close [", 7) == 0)))
        return;
    // A log line written in parts (an open's name, then its outcome) is shown whole.
    std::size_t n = noteopen ? notelength : 0;
    for (std::size_t i = 0; i < length && n < notesize - 1 && text[i] != '\n'; ++i)
        note[n++].store(text[i], std::memory_order_relaxed);
    note[n].store(0, std::memory_order_relaxed);
    notelength = n;
    noteopen = length == 0 || text[length - 1] != '\n';
    noteversion.fetch_add(1, std::memory_order_relaxed);
}

void panel_served(const char* link, const char* device)
{
    if (!getcwd(folder, sizeof folder))
        std::snprintf(folder, sizeof folder, "(the working directory)");
    std::snprintf(linktext, sizeof linktext, "%s", link);
    std::snprintf(devicetext, sizeof devicetext, "%s", device);
}

void panel_disk(const char* text)
{
    std::size_t n = 0;
    for (; n < disksize - 1 && text[n]; ++n)
        disk[n].store(text[n], std::memory_order_relaxed);
    disk[n].store(0, std::memory_order_relaxed);
    noteversion.fetch_add(1, std::memory_order_relaxed); // redraw the live lines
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
