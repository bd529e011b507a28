#include "platform/settings_file.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/json.h"
#include "platform/log.h"

namespace nalvor::platform {

FileSettingsStore::FileSettingsStore(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_);
  if (!in) return;
  Json stored = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) {
    logWarning("the settings file is unreadable and is ignored: " + file_.string());
    return;
  }
  for (const auto& [key, value] : stored.items()) {
    if (value.is_string()) values_[key] = value.get<std::string>();
  }
}

std::optional<std::string> FileSettingsStore::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool FileSettingsStore::set(const std::string& key, const std::string& value) {
  values_[key] = value;
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  const auto temporary = file_.string() + ".new";
  {
    // Created owner-only from the start: the file never exists with wider permissions.
    mode_t previous = ::umask(077);
    std::ofstream out(temporary, std::ios::trunc);
    ::umask(previous);
    out << Json(values_).dump(2) << "\n";
    if (!out.flush()) {
      logError("the settings cannot be written: " + temporary);
      return false;
    }
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) {
    logError("the settings cannot be saved: " + error.message());
    return false;
  }
  return true;
}

}  // namespace nalvor::platform
