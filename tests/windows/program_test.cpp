// The Windows program itself, started as a user starts it, on a machine without the WebView2
// Runtime: it shows the missing-runtime task dialog with its texts, and once the dialog is closed
// it ends with the fatal exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/web_view_backend.h"
#include "platform/win/webview2_runtime.h"

namespace {

namespace fs = std::filesystem;

bool underWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// The programs' folder, as seen from this test's.
fs::path programFile(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / NALVOR_PROGRAMS_FROM_TEST / name).lexically_normal();
}

std::wstring textOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

struct Search {
  DWORD process;
  HWND found = nullptr;
};

// The top-level window titled "Error" that the program's process shows.
HWND errorWindowOf(DWORD process) {
  Search search{process};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || !IsWindowVisible(window) || textOf(window) != L"Error")
          return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<std::wstring> childTexts(HWND dialog) {
  std::vector<std::wstring> texts;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto text = textOf(child);
        if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool containsText(const std::vector<std::wstring>& texts, const std::wstring& wanted) {
  for (const auto& text : texts)
    if (text.find(wanted) != std::wstring::npos) return true;
  return false;
}

std::string joined(const std::vector<std::wstring>& texts) {
  std::string out;
  for (const auto& text : texts) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    out += "[" + bytes + "] ";
  }
  return out;
}

// The live terminal, and the practice build, which opens its simulated market first.
class WindowsProgram : public testing::TestWithParam<const wchar_t*> {};

TEST_P(WindowsProgram, WithoutTheRuntimeItShowsTheDialogAndEndsWithTheFatalCode) {
  if (underWine() && !std::getenv("DISPLAY"))
    GTEST_SKIP() << "Wine makes no windows without a display";
  const auto program = programFile(GetParam());
  ASSERT_TRUE(fs::exists(program)) << program.string();
  try {
    nalvor::platform::win::findWebView2Runtime(program.parent_path());
    GTEST_SKIP() << "a WebView2 Runtime is installed here";
  } catch (const nalvor::platform::WebViewMissing&) {
  }

  std::wstring command = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             program.parent_path().c_str(), &startup, &started));
  CloseHandle(started.hThread);

  HWND dialog = nullptr;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!dialog && std::chrono::steady_clock::now() < giveUp &&
         WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dialog = errorWindowOf(started.dwProcessId);
  }
  if (!dialog) TerminateProcess(started.hProcess, 1);
  ASSERT_NE(dialog, nullptr) << "no dialog titled \"Error\" appeared";

  // Wine's task dialog is made of controls whose texts can be read; Windows' own draws its texts.
  const auto texts = childTexts(dialog);
  if (underWine()) {
    SCOPED_TRACE("the dialog's texts: " + joined(texts));
    // The content, the link in the task dialog's markup, and the one button.
    EXPECT_TRUE(
        containsText(texts,
                     L"Could not find the WebView2 Runtime.\n\n"
                     L"Make sure it is installed or download it from "
                     L"<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
                     L"https://developer.microsoft.com/microsoft-edge/webview2/</a>\n\n"
                     L"You may have it installed on another user account, but it is not available "
                     L"for this one."));
    EXPECT_NE(std::find(texts.begin(), texts.end(), L"OK"), texts.end());
  }

  // Closed with its OK button, as a user closes it.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  const bool ended = WaitForSingleObject(started.hProcess, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(started.hProcess, 1);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  ASSERT_TRUE(ended) << "the program did not end once the dialog was closed";
  EXPECT_EQ(code, 101u);
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowsProgram,
                         testing::Values(L"nalvor.exe", L"nalvor-practice.exe"),
                         [](const auto& info) {
                           return std::wstring(info.param) == L"nalvor.exe" ? "Live" : "Practice";
                         });

}  // namespace
