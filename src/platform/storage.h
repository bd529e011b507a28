#pragma once
#include <functional>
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

// The token, kept in the operating system's secret store, never in a plain file. The store may
// take its time (it can ask the user to unlock a keyring), so both operations return at once.
class SecretStore {
 public:
  using Loaded = std::function<void(std::optional<std::string>)>;
  virtual ~SecretStore() = default;
  // `done` runs later, on the core's event loop.
  virtual void load(const std::string& key, Loaded done) = 0;
  virtual void save(const std::string& key, const std::string& value) = 0;
};

}  // namespace nalvor::platform
