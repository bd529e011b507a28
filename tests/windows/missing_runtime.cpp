// The start-up path of the Windows program on a machine without the WebView2 Runtime, alone: the
// loader is looked for beside the program, the task dialog is shown, and once it is closed the
// process ends with the fatal exit code. For looking at the dialog (under Wine and Xvfb).
#include <windows.h>

#include <iostream>

#include "host/startup.h"
#include "platform/web_view_backend.h"
#include "platform/win/missing_runtime_dialog.h"
#include "platform/win/webview2_runtime.h"

int main() {
  using namespace nalvor;
  try {
    auto runtime = platform::win::findWebView2Runtime(platform::win::programFolder());
    std::wcout << L"WebView2 Runtime " << runtime.version << L" found\n";
    return host::kExitClosed;
  } catch (const platform::WebViewMissing& missing) {
    platform::win::showMissingRuntimeDialog(nullptr);
    std::cerr << "Failed to setup app: " << missing.what << "\n";
    return host::kExitFatal;
  }
}
