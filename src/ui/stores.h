#pragma once
#include <boost/asio/any_io_executor.hpp>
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

// Values kept for this run only.
class MemorySecretStore final : public platform::SecretStore {
 public:
  explicit MemorySecretStore(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  void load(const std::string& key, Loaded done) override;
  void save(const std::string& key, const std::string& value) override { values_[key] = value; }

 private:
  boost::asio::any_io_executor executor_;
  std::map<std::string, std::string> values_;
};

// The operating system's secret store (Secret Service, through libsecret), under the program's
// identifier. Its calls block (a keyring may ask to be unlocked), so each runs on a thread of its
// own and answers on the core's event loop. Where no secret service answers, what this run saved
// is still there for this run, and the log says the token is kept for this run only.
std::unique_ptr<platform::SecretStore> openSecretStore(const std::string& identifier,
                                                       boost::asio::any_io_executor executor);

}  // namespace nalvor::ui
