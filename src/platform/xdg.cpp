#include "platform/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace nalvor::platform {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// An XDG variable holds an absolute path; a relative one is invalid and ignored.
std::filesystem::path base(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  return home() / fallback;
}

// The user's documents folder from user-dirs.dirs, as xdg-user-dirs writes it.
std::filesystem::path documentsDir(const std::filesystem::path& configHome) {
  std::ifstream in(configHome / "user-dirs.dirs");
  static const std::regex line(R"re(^XDG_DOCUMENTS_DIR="(\$HOME)?([^"]*)"$)re");
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) {
      return m[1].matched ? home() / std::filesystem::path(m[2].str()).relative_path()
                          : std::filesystem::path(m[2].str());
    }
  }
  return home() / "Documents";
}

}  // namespace

AppDirs appDirs(const std::string& identifier) {
  auto config = base("XDG_CONFIG_HOME", ".config");
  return AppDirs{
      config / identifier,
      base("XDG_DATA_HOME", ".local/share") / identifier,
      base("XDG_CACHE_HOME", ".cache") / identifier,
      base("XDG_STATE_HOME", ".local/state") / identifier,
      documentsDir(config),
  };
}

}  // namespace nalvor::platform
