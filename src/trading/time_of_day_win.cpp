#include <windows.h>

#include <ctime>

#include "platform/system.h"
#include "trading/time_of_day.h"

namespace nalvor::trading {

namespace {

// GetTimeFormatEx writes the locale's time format (the C runtime here has no strftime_l). The
// local time comes from the C runtime, so that TZ is followed as on Linux.
std::string inLocale(platform::WallTime when, const wchar_t* locale) {
  std::tm local = platform::localParts(std::chrono::system_clock::to_time_t(when));
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(local.tm_year + 1900);
  time.wMonth = static_cast<WORD>(local.tm_mon + 1);
  time.wDay = static_cast<WORD>(local.tm_mday);
  time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time.wHour = static_cast<WORD>(local.tm_hour);
  time.wMinute = static_cast<WORD>(local.tm_min);
  time.wSecond = static_cast<WORD>(local.tm_sec);
  wchar_t wide[64];
  int length = GetTimeFormatEx(locale, 0, &time, nullptr, wide, 64);
  if (length <= 1) return {};
  char text[256];
  int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, text, sizeof text, nullptr, nullptr);
  return std::string(text, static_cast<std::size_t>(bytes > 0 ? bytes : 0));
}

}  // namespace

std::string localTimeOfDay(platform::WallTime when) {
  std::string text = inLocale(when, LOCALE_NAME_USER_DEFAULT);
  if (!text.empty()) return text;
  // No regional format to read: the 24-hour form.
  std::tm local = platform::localParts(std::chrono::system_clock::to_time_t(when));
  char plain[16];
  return std::string(plain, std::strftime(plain, sizeof plain, "%H:%M:%S", &local));
}

std::string localTimeOfDay(platform::WallTime when, const std::string& name) {
  std::wstring wide(name.begin(), name.end());
  if (!IsValidLocaleName(wide.c_str())) return {};
  return inLocale(when, wide.c_str());
}

}  // namespace nalvor::trading
