#pragma once
#include <windows.h>

#include <string>

namespace nalvor::platform::win {

// The program's one window as the host asks for it: its title, an inner size in logical pixels
// (scaled to the window's DPI, the program being per-monitor aware), the icon of the program's
// resources at the sizes the shell shows, resizable with minimize, maximize and close buttons, and
// placed by the system. The web view fills its client area.
struct MainWindowSpec {
  std::wstring title;
  int innerWidth = 0;
  int innerHeight = 0;
  bool resizable = true;
};

// Creates the window, hidden; `procedure` handles its messages. Returns null on failure.
HWND createMainWindow(const MainWindowSpec& spec, WNDPROC procedure, void* context);

// The window's client size for a client size in logical pixels at `dpi`, with its frame added.
SIZE outerSizeFor(int innerWidth, int innerHeight, DWORD style, UINT dpi);

}  // namespace nalvor::platform::win
