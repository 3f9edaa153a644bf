// The status window: dialog 101 from the program's resources, modeless, with a plain message
// loop. Only its close button ends the program; closing it from the caption does nothing. The
// disk buttons ask for the next, the previous and the first disk of the swap list, and the line
// above them shows the disk a change entered.
#include <array>
#include <atomic>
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
} // namespace

INT_PTR CALLBACK MyDlgProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE; // the dialog manager sets the default focus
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
    HWND window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialogid), nullptr, MyDlgProc, 0);
    if (window) {
        shownwindow = window;
        ShowWindow(window, SW_SHOW);
    }
}

void panel_run()
{
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchMessageA(&message);
}

void panel_served(const char*, const char*) {}
// The template is fixed: the window shows no live line.
void panel_note(const char*, std::size_t) {}
void panel_bytes(std::uint64_t) {}
// Dialog 101 has no place for it; the log tells the line's state.
void panel_line(bool) {}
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
