/*
 * Finds the WebView2 loader beside the program and asks it for the installed runtime's version,
 * which proves that a runtime exists before an environment is requested. A failure at any step
 * becomes WebViewMissing, with the module released if it had been loaded; on success it stays
 * loaded for the caller.
 */
#include "platform/win/webview2_runtime.h"

// After windows.h, which it needs.
#include <WebView2.h>

#include <cstdio>
#include <string>

#include "platform/web_view_backend.h"

namespace nalvor::platform::win {
namespace {

// The loader's functions, with the SDK's signatures.
using GetVersion = decltype(&GetAvailableCoreWebView2BrowserVersionString);

std::string hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace

std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A full buffer means the path was cut off, so the size doubles, from 260 to 520 and so on,
    // until the result is shorter than the buffer.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  // The trailing separator is dropped; findWebView2Runtime adds its own.
  return path.substr(0, path.find_last_of(L"\\/"));
}

WebView2Runtime findWebView2Runtime(const std::wstring& loaderFolder) {
  const std::wstring file = loaderFolder + L"\\WebView2Loader.dll";
  WebView2Runtime runtime;
  // The flag makes the DLL's own dependencies resolve from its folder.
  runtime.loader = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!runtime.loader) {
    throw WebViewMissing{"the WebView2 loader (WebView2Loader.dll) cannot be loaded: error " +
                             std::to_string(GetLastError()),
                         ""};
  }
  auto getVersion = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
      GetProcAddress(runtime.loader, "GetAvailableCoreWebView2BrowserVersionString")));
  runtime.createEnvironment =
      GetProcAddress(runtime.loader, "CreateCoreWebView2EnvironmentWithOptions");
  if (!getVersion || !runtime.createEnvironment) {
    FreeLibrary(runtime.loader);
    throw WebViewMissing{"WebView2Loader.dll lacks the loader's functions", ""};
  }
  LPWSTR version = nullptr;
  HRESULT result = getVersion(nullptr, &version);
  if (FAILED(result) || !version) {
    if (version) CoTaskMemFree(version);
    FreeLibrary(runtime.loader);
    throw WebViewMissing{"no WebView2 Runtime is installed for this user (" + hex(result) + ")",
                         ""};
  }
  // Copied before the loader's string is freed.
  runtime.version = version;
  CoTaskMemFree(version);
  return runtime;
}

}  // namespace nalvor::platform::win
