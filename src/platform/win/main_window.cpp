#include "platform/win/main_window.h"

namespace nalvor::platform::win {
namespace {

constexpr const wchar_t* kClassName = L"NalvorSoftwareWindow";

HICON programIcon(int size) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                       size, size, LR_SHARED));
}

}  // namespace

SIZE outerSizeFor(int innerWidth, int innerHeight, DWORD style, UINT dpi) {
  RECT rect{0, 0, MulDiv(innerWidth, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(innerHeight, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

HWND createMainWindow(const MainWindowSpec& spec, WNDPROC procedure, void* context) {
  const UINT dpi = GetDpiForSystem();
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  windowClass.hIcon = programIcon(GetSystemMetricsForDpi(SM_CXICON, dpi));
  windowClass.hIconSm = programIcon(GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return nullptr;

  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!spec.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const SIZE outer = outerSizeFor(spec.innerWidth, spec.innerHeight, style, dpi);
  // CW_USEDEFAULT: the system places the window, as it places any new one.
  return CreateWindowExW(0, kClassName, spec.title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                         outer.cx, outer.cy, nullptr, nullptr, GetModuleHandleW(nullptr), context);
}

}  // namespace nalvor::platform::win
