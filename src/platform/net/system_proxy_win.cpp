/*
 * Reads the current user's proxy values from the registry and has internetSettingsProxy turn them
 * into libcurl's terms. A proxy variable in the environment ends the lookup before the registry is
 * touched.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/net/system_proxy.h"
#include "platform/win/utf16.h"

namespace nalvor::net {
namespace {

constexpr const wchar_t* kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

using platform::win::narrow;

// Asks for the size in bytes first, then for the data. A value that is missing or not a string
// gives an empty string.
std::string text(const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS)
    return {};
  // The size counts the terminating null: "a:80" comes as 10 bytes, so 5 characters, and the loop
  // below trims it to 4.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return narrow(value);
}

bool named(const char* variable) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as not set.
  return value && *value;
}

}  // namespace

std::optional<SystemProxy> systemProxy() {
  // The environment comes first, and libcurl reads it itself.
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (named(variable)) return std::nullopt;
  }
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr,
                   &enabled, &size) != ERROR_SUCCESS)
    return std::nullopt;
  auto proxy = internetSettingsProxy(enabled != 0, text(L"ProxyServer"), text(L"ProxyOverride"));
  // NO_PROXY of the environment still names the hosts reached directly.
  if (proxy && (named("NO_PROXY") || named("no_proxy"))) proxy->noProxy.clear();
  return proxy;
}

}  // namespace nalvor::net
