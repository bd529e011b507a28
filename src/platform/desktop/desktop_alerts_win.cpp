// The alerts on Windows: a balloon from the program's icon in the notification area (shown as a
// notification by Windows 10 and later) and one of the system's message sounds. Both run on the
// sink's thread, as on Linux; a missing notification area is logged once and changes nothing else.
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "platform/desktop/alert_thread.h"
#include "platform/desktop/channel_health.h"
#include "platform/desktop/desktop_alerts.h"
#include "platform/log.h"
#include "platform/win/utf16.h"

namespace nalvor::platform {
namespace {

using win::wide;

// Copies `text` into a fixed field of the shell's record, cut to fit with its terminator.
template <size_t N>
void copyInto(wchar_t (&field)[N], const std::wstring& text) {
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, length);
  field[length] = L'\0';
}

// The system's message sound nearest to a sound of the freedesktop theme.
UINT messageSoundFor(const std::string& name) {
  if (name == "dialog-warning" || name == "network-connectivity-lost") return MB_ICONWARNING;
  if (name == "bell" || name == "window-attention") return MB_ICONERROR;
  return MB_ICONINFORMATION;
}

}  // namespace

class DesktopAlerts::Channels {
 public:
  explicit Channels(const AlertIdentity& identity) : tip_(wide(identity.name)) {
    // A window of the thread's own, never shown, that owns the icon in the notification area.
    window_ = CreateWindowExW(0, L"STATIC", tip_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }

  ~Channels() {
    if (iconShown_) {
      auto data = record();
      Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (window_) DestroyWindow(window_);
  }

  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  void tell(const DesktopAlert& alert) {
    if (alert.notify) notify(alert);
    if (!alert.sound.empty()) {
      if (MessageBeep(messageSoundFor(alert.sound)))
        sounds_.worked();
      else
        sounds_.failed("the system's message sound could not be played");
    }
  }

 private:
  NOTIFYICONDATAW record() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = 1;
    return data;
  }

  void notify(const DesktopAlert& alert) {
    if (!window_) {
      notifications_.failed("no window could be made for the notification area's icon");
      return;
    }
    if (!iconShown_) {
      auto data = record();
      data.uFlags = NIF_ICON | NIF_TIP;
      // The program's icon from its resources, or the system's when a program has none.
      data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
      if (!data.hIcon) data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));  // IDI_INFORMATION
      copyInto(data.szTip, tip_);
      if (!Shell_NotifyIconW(NIM_ADD, &data)) {
        notifications_.failed("the notification area could not take the program's icon");
        return;
      }
      iconShown_ = true;
    }
    auto data = record();
    data.uFlags = NIF_INFO;
    copyInto(data.szInfoTitle, wide(alert.title));
    copyInto(data.szInfo, wide(alert.body));
    data.dwInfoFlags = NIIF_INFO;
    if (Shell_NotifyIconW(NIM_MODIFY, &data)) {
      notifications_.worked();
    } else {
      // The notification area may have been made again (the shell restarted) without the icon:
      // the next alert adds it again.
      iconShown_ = false;
      notifications_.failed("the notification area did not show the alert");
    }
  }

  std::wstring tip_;
  HWND window_ = nullptr;
  bool iconShown_ = false;
  ChannelHealth notifications_{"Desktop notifications"};
  ChannelHealth sounds_{"Alert sounds"};
};

DesktopAlerts::DesktopAlerts(AlertIdentity identity)
    : thread_(std::make_unique<AlertThread<Channels>>(std::move(identity))) {}

DesktopAlerts::~DesktopAlerts() = default;

void DesktopAlerts::send(DesktopAlert alert) { thread_->send(std::move(alert)); }

void DesktopAlerts::drain() { thread_->drain(); }

}  // namespace nalvor::platform
