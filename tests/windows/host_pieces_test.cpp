// The Windows host's pieces in a program of their own: the resources linked into it (version
// record, icon set, manifest) as Windows reads them, the WebView2 loader found at run time, and
// the COM objects the WebView2 backend hands the web view.
#include <windows.h>

#include <objidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/web_view_backend.h"
#include "platform/win/com_callback.h"
#include "platform/win/main_window.h"
#include "platform/win/webview2_runtime.h"

namespace nalvor::platform::win {
namespace {

// Wine's ntdll exports wine_get_version and Windows' own does not. The library is already loaded
// in every process, so a handle lookup is enough.
bool underWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// A null module means the running program, whose own resources the tests read.
std::wstring self() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Looks up one named string in the version block, or gives an empty string when the name is
// missing. The value points into the block, so the result is a copy.
std::wstring versionString(const std::vector<unsigned char>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
    return L"";
  // The length counts the terminating null: "6.3.0" is reported as 6, and 5 characters are kept.
  return std::wstring(value, length ? length - 1 : 0);
}

TEST(WindowsResources, TheVersionRecordReadsTheProgramsVersion) {
  DWORD ignored = 0;
  // The size is asked for first, because the caller supplies the buffer the record is read into.
  DWORD size = GetFileVersionInfoSizeW(self().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(self().c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each 32-bit half holds two version numbers, the more significant in the high word. Version 6.3
  // is 0x00060003 in the first half.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), 6);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), 3);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), 0);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(versionString(block, L"ProductVersion"), L"6.3.0");
  EXPECT_EQ(versionString(block, L"FileVersion"), L"6.3.0");
  EXPECT_EQ(versionString(block, L"ProductName"), L"Nalvor Software");
}

// The icon group lists each size once, and each loads as an icon of exactly that size.
TEST(WindowsResources, TheIconLoadsAtEverySize) {
  const std::set<int> sizes = {16, 20, 24, 32, 40, 48, 64, 256};
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(found, nullptr);
  const auto* directory =
      static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  // The group starts with a six-byte header whose last two bytes are the count, low byte first.
  // Entries of 14 bytes follow, each starting with its width, so the third entry's width is at
  // byte 34.
  const int count = directory[4] | (directory[5] << 8);
  std::set<int> listed;
  for (int i = 0; i < count; ++i) {
    const int width = directory[6 + 14 * i];
    // The width is a single byte, which cannot hold 256, so that size is stored as 0.
    listed.insert(width == 0 ? 256 : width);
  }
  EXPECT_EQ(listed, sizes);

  for (int size : sizes) {
    // Without LR_SHARED the icon belongs to the caller, which is why it is destroyed at the end of
    // each round.
    HICON icon =
        static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info{};
    // GetIconInfo makes new bitmaps for the caller, and both must be deleted apart from the icon.
    ASSERT_TRUE(GetIconInfo(icon, &info)) << size;
    BITMAP bitmap{};
    // A monochrome icon has no colour bitmap. Its mask then holds two images stacked, which
    // doubles the height but leaves the width right.
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST(WindowsResources, TheManifestAsksForCommonControls6AndPerMonitorDpi) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  // A resource has no terminating null, so its length must come from SizeofResource.
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                       SizeofResource(module, found));
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos);
  EXPECT_NE(
      manifest.find("<dpiAwareness "
                    "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2"),
      std::string::npos);
}

struct WindowCase {
  std::string name;
  bool resizable;
  DWORD expectedButtons;
};

// Makes a fresh window for each test and case, with the system's default procedure handling its
// messages.
class MainWindow : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test's body, but TearDown still runs.
    if (underWine() && !std::getenv("DISPLAY"))
      GTEST_SKIP() << "Wine makes no windows without a display";
    window_ = createMainWindow({L"Nalvor Software V 6.3.0", 1024, 768, GetParam().resizable},
                               &DefWindowProcW, nullptr);
    ASSERT_NE(window_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
  }
  // Stays null when SetUp skips or fails, which tells TearDown there is nothing to destroy.
  HWND window_ = nullptr;
};

// Its title and buttons as asked, with the program's icon at both of the shell's sizes.
TEST_P(MainWindow, HasTheTitleButtonsAndIconAskedFor) {
  wchar_t title[64] = {};
  GetWindowTextW(window_, title, 64);
  EXPECT_STREQ(title, L"Nalvor Software V 6.3.0");
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  // The mask keeps the four bits being judged, so other style bits cannot upset the comparison. A
  // fixed-size window must lack both the maximize box and the sizing frame.
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_SYSMENU),
            GetParam().expectedButtons);
  EXPECT_NE(GetClassLongPtrW(window_, GCLP_HICON), 0);
  EXPECT_NE(GetClassLongPtrW(window_, GCLP_HICONSM), 0);
}

// The client area is the inner size asked for, in logical pixels at the system's DPI.
TEST_P(MainWindow, ItsClientAreaIsTheInnerSize) {
  if (underWine()) GTEST_SKIP() << "Wine draws a frame of its own, not the one Windows computes";
  RECT client{};
  GetClientRect(window_, &client);
  const int dpi = static_cast<int>(GetDpiForSystem());
  // 96 DPI is a scale of one. At 144 DPI the 1024 by 768 asked for becomes 1536 by 1152 physical
  // pixels.
  EXPECT_EQ(client.right - client.left, MulDiv(1024, dpi, 96));
  EXPECT_EQ(client.bottom - client.top, MulDiv(768, dpi, 96));
}

INSTANTIATE_TEST_SUITE_P(
    , MainWindow,
    ::testing::Values(WindowCase{"Resizable", true,
                                 WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_SYSMENU},
                      WindowCase{"FixedSize", false, WS_MINIMIZEBOX | WS_SYSMENU}),
    [](const auto& info) { return info.param.name; });

// Turns the exception into its text. When nothing is thrown the result is empty, so the callers'
// searches find nothing and their tests fail.
std::string missingReason(const std::wstring& folder) {
  try {
    findWebView2Runtime(folder);
  } catch (const WebViewMissing& missing) {
    return missing.what;
  }
  return "";
}

TEST(WebView2Loader, AFolderWithoutTheLoaderIsAMissingRuntime) {
  const auto empty = std::filesystem::temp_directory_path() / "nalvor-no-loader";
  // Succeeds as well when the folder is there from an earlier run.
  std::filesystem::create_directories(empty);
  EXPECT_NE(missingReason(empty.wstring()).find("WebView2Loader.dll"), std::string::npos);
}

// The SDK's own loader, copied beside this program by the build: it loads, and finds no runtime.
TEST(WebView2Loader, TheSdksLoaderFindsNoRuntimeUnderWine) {
  if (!underWine()) GTEST_SKIP() << "on Windows itself a runtime may well be installed";
  ASSERT_TRUE(
      std::filesystem::exists(std::filesystem::path(programFolder()) / "WebView2Loader.dll"));
  EXPECT_NE(missingReason(programFolder()).find("no WebView2 Runtime"), std::string::npos);
}

// An object of ours with two interfaces, as the web view's environment options are.
class TwoInterfaces final : public ComObject<ISequentialStream, IPersist> {
 public:
  // Keeps a reference to the caller's flag, so the flag must outlive the object. The interface IDs
  // follow the order of the template arguments.
  explicit TwoInterfaces(bool& deleted)
      : ComObject({&IID_ISequentialStream, &IID_IPersist}), deleted_(deleted) {}
  // The flag is how the test sees the deletion without touching the freed object.
  ~TwoInterfaces() override { deleted_ = true; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }

 private:
  bool& deleted_;
};

TEST(ComObject, AnswersForEachInterfaceFromAnyOfThemAndTheLastReleaseDeletesIt) {
  bool deleted = false;
  // There is no matching delete: the object deletes itself on its last Release.
  auto* object = new TwoInterfaces(deleted);
  auto* stream = static_cast<ISequentialStream*>(object);
  auto* persist = static_cast<IPersist*>(object);
  // The two bases sit at different addresses. Were they equal, the checks below could not tell a
  // correctly adjusted pointer from a wrong one.
  ASSERT_NE(static_cast<void*>(stream), static_cast<void*>(persist));

  void* answer = nullptr;
  // Each successful query adds a reference that the test must give back.
  EXPECT_EQ(persist->QueryInterface(IID_ISequentialStream, &answer), S_OK);
  EXPECT_EQ(answer, stream);
  EXPECT_EQ(stream->QueryInterface(IID_IPersist, &answer), S_OK);
  EXPECT_EQ(answer, persist);
  // IUnknown is one pointer, whichever interface is asked.
  void* unknown = nullptr;
  EXPECT_EQ(persist->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(stream->QueryInterface(IID_IUnknown, &answer), S_OK);
  EXPECT_EQ(answer, unknown);
  // Set to something other than null first, so the check afterwards proves that the failed query
  // cleared it.
  answer = stream;
  EXPECT_EQ(stream->QueryInterface(IID_IStream, &answer), E_NOINTERFACE);
  EXPECT_EQ(answer, nullptr);

  // One reference from its making and one from each of the four answers.
  for (ULONG left = 4; left > 0; --left) {
    // Five references are held, so these releases report 4, 3, 2 and 1, and the object must
    // survive each.
    EXPECT_EQ(persist->Release(), left);
    EXPECT_FALSE(deleted);
  }
  // The last one goes through the other interface, which shows that both share one count. From
  // here on only the flag may be read.
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace nalvor::platform::win
