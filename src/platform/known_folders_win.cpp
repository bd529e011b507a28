#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/xdg.h"

namespace nalvor::platform {
namespace {

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::filesystem::path path;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw))) path = raw;
  CoTaskMemFree(raw);
  return path;
}

}  // namespace

// Windows' known folders: settings roam with the user's profile; the journal, the web view's
// profile, the cache and the logs stay on this machine.
AppDirs appDirs(const std::string& identifier) {
  const auto roaming = knownFolder(FOLDERID_RoamingAppData) / identifier;
  const auto local = knownFolder(FOLDERID_LocalAppData) / identifier;
  return AppDirs{
      roaming, local / "data", local / "cache", local / "logs", knownFolder(FOLDERID_Documents),
  };
}

}  // namespace nalvor::platform
