#pragma once
#include <windows.h>

namespace nalvor::platform::win {

// Where the WebView2 Runtime is downloaded from.
inline constexpr const wchar_t* kWebView2Download =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

// The task dialog shown when the WebView2 Runtime cannot be found: titled "Error", the error icon,
// one OK button, cancellation allowed, and a link to the download page that opens in the user's
// default browser. Returns once the dialog is closed.
void showMissingRuntimeDialog(HWND owner);

}  // namespace nalvor::platform::win
