#pragma once
#include <optional>
#include <string>

namespace nalvor::platform {

// Small text settings kept between runs (the application ID).
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  // False when the value could not be written.
  virtual bool set(const std::string& key, const std::string& value) = 0;
};

// The token, kept in the operating system's secret store, never in a plain file.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  virtual bool set(const std::string& key, const std::string& value) = 0;
  // False when values live for this run only (no secret service reachable).
  virtual bool persistent() const = 0;
};

}  // namespace nalvor::platform
