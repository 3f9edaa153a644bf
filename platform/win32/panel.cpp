// The status window: dialog 101 from the program's resources, modeless, with a plain message
// loop. Only its close button ends the program; closing it from the caption does nothing. The
// disk buttons ask for the next, the previous and the first disk of the swap list, and the line
// above them shows the disk a change entered. Below the close button it shows what is served:
// the folder, the link and its device, and, refreshed four times a second, the last request and
// the bytes moved.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <windows.h>

#include "platform/panel.h"
#include "platform/thread.h"
#include "platform/win32/widename.h"

namespace {
constexpr int dialogid = 101;
constexpr int disktext = 108;
constexpr WPARAM closebutton = 1000, nextdisk = 1001, previousdisk = 1002, firstdisk = 1003;
// The worker's news of a disk change, taken up by the window's own thread.
constexpr UINT diskchanged = WM_APP + 1;

std::atomic<HWND> shownwindow{nullptr};
constexpr std::size_t disksize = 64;
std::array<std::atomic<char>, disksize> disk{};

void showdisk(HWND hwnd)
{
    char text[disksize + 8] = "Disk: ";
    std::size_t n = 6;
    for (std::size_t i = 0; i < disksize - 1; ++i, ++n) {
        text[n] = disk[i].load(std::memory_order_relaxed);
        if (!text[n])
            break;
    }
    text[n] = 0;
    std::array<wchar_t, disksize + 8> wide{};
    if (towide(text, wide))
        SetDlgItemTextW(hwnd, disktext, wide.data());
}

constexpr int foldertext = 109, linktext = 110, devicetext = 111, lasttext = 112, bytestext = 113;
constexpr UINT_PTR refresh = 1;
constexpr std::size_t notesize = 60;

// Set before the window is shown, read only after.
wchar_t folder[MAX_PATH + 16] = L"";
char served[2][256] = {"", ""}; // the link and its device

// Written by the worker, read by the window's thread: a line never needs to be exact, only safe.
std::array<std::atomic<char>, notesize> note{};
std::size_t notelength = 0; // the worker's own: where a log line that goes on continues
bool noteopen = false;      // the last text did not end its line
std::atomic<unsigned> noteversion{0};
std::atomic<std::uint64_t> bytes{0};
std::atomic<int> linestate{-1}; // -1: no line that can go away; 0 down; 1 up
unsigned shownversion = ~0u;
std::atomic<bool> serving{false}; // the window is up: what the log says from now on is a request

void settext(HWND window, int id, const char* label, const char* text)
{
    char line[400];
    std::snprintf(line, sizeof line, "%s%s", label, text);
    std::array<wchar_t, 400> wide{};
    if (towide(line, wide))
        SetDlgItemTextW(window, id, wide.data());
}

void drawlive(HWND window)
{
    unsigned version = noteversion.load(std::memory_order_relaxed);
    if (version == shownversion)
        return;
    shownversion = version;
    char text[notesize + 1];
    std::size_t n = 0;
    for (; n < notesize; ++n) {
        text[n] = note[n].load(std::memory_order_relaxed);
        if (text[n] == 0)
            break;
    }
    text[n] = 0;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == ':'))
        text[--n] = 0;
    int state = linestate.load(std::memory_order_relaxed);
    char device[320];
    std::snprintf(device, sizeof device, "%s%s", served[1], state < 0 ? "" : state ? " (line up)" : " (LINE DOWN)");
    settext(window, devicetext, "Device: ", device);
    settext(window, lasttext, "Last: ", text[0] ? text : "none yet");
    char moved[32];
    std::snprintf(moved, sizeof moved, "%llu", static_cast<unsigned long long>(bytes.load(std::memory_order_relaxed)));
    settext(window, bytestext, "Bytes moved: ", moved);
}
} // namespace

INT_PTR CALLBACK MyDlgProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        wchar_t line[MAX_PATH + 32];
        std::swprintf(line, sizeof line / sizeof *line, L"Folder: %ls", folder);
        SetDlgItemTextW(hwnd, foldertext, line);
        settext(hwnd, linktext, "Link: ", served[0]);
        drawlive(hwnd);
        SetTimer(hwnd, refresh, 250, nullptr);
        return TRUE; // the dialog manager sets the default focus
    }
    case WM_TIMER:
        drawlive(hwnd);
        return TRUE;
    case WM_COMMAND:
        // The whole wparam: the button's click notification has code 0.
        if (wparam == closebutton) {
            PostQuitMessage(0);
            EndDialog(hwnd, 1);
            return TRUE;
        }
        if (wparam == nextdisk || wparam == previousdisk || wparam == firstdisk) {
            askdiskchange(wparam == nextdisk ? 1 : wparam == previousdisk ? -1 : 0, wparam == firstdisk);
            return TRUE;
        }
        return FALSE;
    case diskchanged:
        showdisk(hwnd);
        return TRUE;
    default:
        return FALSE;
    }
}

void panel_show()
{
    // Without a window system the program serves on, and only a signal ends it.
    // The wide-character dialog, so that a folder's name shows in every script.
    HWND window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(dialogid), nullptr, MyDlgProc, 0);
    if (window) {
        shownwindow = window;
        ShowWindow(window, SW_SHOW);
    }
    serving = true;
}

void panel_run()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
}

void panel_served(const char* link, const char* device)
{
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 16, folder);
    if (n == 0 || n >= MAX_PATH + 16)
        folder[0] = 0;
    std::snprintf(served[0], sizeof served[0], "%s", link);
    std::snprintf(served[1], sizeof served[1], "%s", device);
}

void panel_note(const char* text, std::size_t length)
{
    // "ready." and the close that ends every transfer would hide what was served.
    if (!serving || (!noteopen && (std::strncmp(text, "ready.", 6) == 0 || std::strncmp(text, "Close [", 7) == 0)))
        return;
    // A log line written in parts (an open's name, then its outcome) is shown whole.
    std::size_t n = noteopen ? notelength : 0;
    for (std::size_t i = 0; i < length && n < notesize - 1 && text[i] != '\n' && text[i] != '\r'; ++i)
        note[n++].store(text[i], std::memory_order_relaxed);
    note[n].store(0, std::memory_order_relaxed);
    notelength = n;
    noteopen = length == 0 || text[length - 1] != '\n';
    noteversion.fetch_add(1, std::memory_order_relaxed);
}

void panel_bytes(std::uint64_t total)
{
    bytes.store(total, std::memory_order_relaxed);
    noteversion.fetch_add(1, std::memory_order_relaxed);
}

void panel_line(bool up)
{
    linestate.store(up ? 1 : 0, std::memory_order_relaxed);
    noteversion.fetch_add(1, std::memory_order_relaxed);
}

void panel_restore() {}

// Posted, never sent: the worker must not wait for the window's thread, which may be ending.
void panel_disk(const char* text)
{
    std::size_t n = 0;
    for (; n < disksize - 1 && text[n]; ++n)
        disk[n].store(text[n], std::memory_order_relaxed);
    disk[n].store(0, std::memory_order_relaxed);
    if (HWND window = shownwindow)
        PostMessageA(window, diskchanged, 0, 0);
}
