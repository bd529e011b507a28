#include "platform/settings_file.h"

#include <fstream>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/system.h"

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
  auto temporary = file_;
  temporary += ".new";
  // Created owner-only from the start: the file never exists with wider permissions.
  try {
    writePrivateFile(temporary, Json(values_).dump(2) + "\n");
  } catch (const Error& e) {
    logError(std::string("the settings cannot be written: ") + e.what());
    return false;
  }
  try {
    replaceFile(temporary, file_);
  } catch (const Error& e) {
    logError(std::string("the settings cannot be saved: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace nalvor::platform
