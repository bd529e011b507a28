#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/storage.h"

namespace nalvor::ui {

// Settings in a small JSON file, written whole through a temporary file and a rename, readable by
// its owner only.
class FileSettingsStore final : public platform::SettingsStore {
 public:
  explicit FileSettingsStore(std::filesystem::path file);
  std::optional<std::string> get(const std::string& key) const override;
  bool set(const std::string& key, const std::string& value) override;

 private:
  std::filesystem::path file_;
  std::map<std::string, std::string> values_;
};

// Values kept for this run only: where no secret service can be reached.
class MemorySecretStore final : public platform::SecretStore {
 public:
  std::optional<std::string> get(const std::string& key) const override;
  bool set(const std::string& key, const std::string& value) override;
  bool persistent() const override { return false; }

 private:
  std::map<std::string, std::string> values_;
};

// The operating system's secret store (Secret Service, through libsecret), under the program's
// identifier; falls back to memory for this run, and says so in the log, when it is unreachable.
std::unique_ptr<platform::SecretStore> openSecretStore(const std::string& identifier);

}  // namespace nalvor::ui
