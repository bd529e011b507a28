#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "platform/storage.h"

namespace nalvor::platform {

// Settings in a small JSON file, written whole through a temporary file and a rename, readable by
// its owner only.
class FileSettingsStore final : public SettingsStore {
 public:
  explicit FileSettingsStore(std::filesystem::path file);
  std::optional<std::string> get(const std::string& key) const override;
  bool set(const std::string& key, const std::string& value) override;

 private:
  std::filesystem::path file_;
  std::map<std::string, std::string> values_;
};

}  // namespace nalvor::platform
