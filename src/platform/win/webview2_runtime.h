#pragma once
#include <windows.h>

#include <string>

namespace nalvor::platform::win {

// The WebView2 loader, loaded at run time from the folder of the program (WebView2Loader.dll, as
// the SDK ships it), and the version of the WebView2 Runtime it finds. Loading it late lets a
// missing loader or runtime reach the missing-runtime dialog instead of stopping the process
// before it starts.
struct WebView2Runtime {
  HMODULE loader = nullptr;
  std::wstring version;
  // CreateCoreWebView2EnvironmentWithOptions, as the loader exports it.
  FARPROC createEnvironment = nullptr;
};

// Throws WebViewMissing (platform/web_view_backend.h) when the loader or the runtime is missing.
WebView2Runtime findWebView2Runtime(const std::wstring& loaderFolder);

// The folder of the running program.
std::wstring programFolder();

}  // namespace nalvor::platform::win
