/*
 * Tells the user that the WebView2 Runtime is absent, through a task dialog that blocks until it
 * is closed. The address is used twice in the text, as link target and as visible label, and a
 * click comes back through the callback. If the dialog itself fails, the failure goes to the log
 * and the caller sees no error.
 */
#include "platform/win/missing_runtime_dialog.h"

// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/log.h"

namespace nalvor::platform::win {
namespace {

HRESULT CALLBACK onEvent(HWND, UINT notification, WPARAM, LPARAM detail, LONG_PTR) {
  // With hyperlinks enabled, the dialog only reports a click and passes the href text in the last
  // parameter; opening it is left to this callback.
  if (notification == TDN_HYPERLINK_CLICKED) {
    ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(detail), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

void showMissingRuntimeDialog(HWND owner) {
  const std::wstring text = std::wstring(
                                L"Could not find the WebView2 Runtime.\n\n"
                                L"Make sure it is installed or download it from <a href=\"") +
                            kWebView2Download + L"\">" + kWebView2Download +
                            L"</a>\n\n"
                            L"You may have it installed on another user account, but it is not "
                            L"available for this one.";
  // Zeroed first, so every field not set below keeps its default.
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = text.c_str();
  config.pfCallback = &onEvent;
  const HRESULT shown = TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
  if (FAILED(shown)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(shown));
    logError(std::string("the missing-runtime dialog could not be shown (") + code + ")");
  }
}

}  // namespace nalvor::platform::win
