// The status window: dialog 101 from the program's resources, modeless, with a plain message
// loop. Only its button ends the program; closing it from the caption does nothing.
#include <windows.h>

#include "platform/panel.h"

namespace {
constexpr int dialogid = 101;
constexpr WPARAM closebutton = 1000;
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
        return FALSE;
    default:
        return FALSE;
    }
}

void panel_show()
{
    // Without a window system the program serves on, and only a signal ends it.
    HWND window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialogid), nullptr, MyDlgProc, 0);
    if (window)
        ShowWindow(window, SW_SHOW);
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
