// A Windows helper of the Wine tests: finds a top-level window by its caption and reports on
// it or acts on it, as a user or the system would.
//   winpoke describe CAPTION   the window's style and its controls in template order, in dialog units
//   winpoke click CAPTION ID   click the control ID (BM_CLICK: the parent gets its WM_COMMAND)
//   winpoke close CAPTION      the caption's close (WM_SYSCOMMAND SC_CLOSE)
// It waits up to five seconds for the window; exit status 2 when it never came.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

HWND findwindow(const char* caption)
{
    for (int i = 0; i < 100; ++i) {
        if (HWND window = FindWindowA(nullptr, caption))
            return window;
        Sleep(50);
    }
    return nullptr;
}

struct units {
    HWND dialog;
    long bx, by; // the dialog's base units: pixels of 4 and 8 dialog units
};

// The base units of a dialog in "MS Sans Serif" 8, measured as the dialog manager does (from
// another process the dialog's own are out of reach).
units baseunits(HWND dialog)
{
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontA(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
    HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SIZE extent{};
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    GetTextExtentPoint32A(dc, alphabet, 52, &extent);
    SelectObject(dc, previous);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    return {dialog, (extent.cx / 26 + 1) / 2, metrics.tmHeight};
}

long tounits(long pixels, long base, long per) { return (pixels * per + base / 2) / base; }

// A pixel rectangle on the screen as dialog units of the dialog's client area.
void todialogunits(const units& u, RECT r, long out[4])
{
    POINT topleft{r.left, r.top};
    ScreenToClient(u.dialog, &topleft);
    out[0] = tounits(topleft.x, u.bx, 4);
    out[1] = tounits(topleft.y, u.by, 8);
    out[2] = tounits(r.right - r.left, u.bx, 4);
    out[3] = tounits(r.bottom - r.top, u.by, 8);
}

BOOL CALLBACK describecontrol(HWND control, LPARAM param)
{
    const units& u = *reinterpret_cast<const units*>(param);
    char kind[64] = "";
    char text[256] = "";
    GetClassNameA(control, kind, sizeof kind);
    GetWindowTextA(control, text, sizeof text);
    RECT r;
    GetWindowRect(control, &r);
    long d[4];
    todialogunits(u, r, d);
    auto style = static_cast<unsigned long>(GetWindowLongA(control, GWL_STYLE));
    std::printf("control %d %s %04lX \"%s\" %ld,%ld %ldx%ld screen %ld,%ld %ldx%ld\n",
                static_cast<short>(GetDlgCtrlID(control)), kind, style & 0xFFFF, text, d[0], d[1], d[2], d[3], r.left,
                r.top, r.right - r.left, r.bottom - r.top);
    return TRUE;
}

int describe(HWND window)
{
    char caption[256] = "";
    GetWindowTextA(window, caption, sizeof caption);
    units u = baseunits(window);
    RECT client;
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    auto style = static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE));
    TITLEBARINFO title{};
    title.cbSize = sizeof title;
    GetTitleBarInfo(window, &title);
    // The close box ends the title bar on the right, one caption button wide.
    const RECT& bar = title.rcTitleBar;
    long closex = bar.right - GetSystemMetrics(SM_CXSIZE) / 2 - 1;
    long closey = (bar.top + bar.bottom) / 2;
    std::printf("caption \"%s\"\n", caption);
    std::printf("style %08lX\n", style);
    std::printf("client %ld,%ld %ldx%ld\n", tounits(origin.x, u.bx, 4), tounits(origin.y, u.by, 8),
                tounits(client.right, u.bx, 4), tounits(client.bottom, u.by, 8));
    std::printf("visible %d\n", IsWindowVisible(window) ? 1 : 0);
    std::printf("closebox screen %ld,%ld\n", closex, closey);
    EnumChildWindows(window, describecontrol, reinterpret_cast<LPARAM>(&u));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 64;
    HWND window = findwindow(argv[2]);
    if (!window) {
        std::fprintf(stderr, "winpoke: no window \"%s\"\n", argv[2]);
        return 2;
    }
    if (std::strcmp(argv[1], "describe") == 0)
        return describe(window);
    if (std::strcmp(argv[1], "click") == 0 && argc == 4) {
        HWND control = GetDlgItem(window, std::atoi(argv[3]));
        if (!control)
            return 3;
        // Posted from another process, so this helper never waits on the program.
        PostMessageA(control, BM_CLICK, 0, 0);
        return 0;
    }
    if (std::strcmp(argv[1], "close") == 0) {
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    return 64;
}
