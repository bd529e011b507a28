/*
 * Keeps settings in a JSON file and secrets in the desktop's secret service or, failing that, in
 * memory. The settings file is read once, at construction; later reads come from the map, and each
 * write puts the whole map back on disk. The opener probes the secret service once and so fixes
 * the kind of store for the run. The service-backed store also holds a memory copy of what it is
 * given, which answers when the service fails or has no entry.
 */
#include "ui/stores.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/log.h"
#include "platform/numbers.h"

namespace nalvor::ui {

FileSettingsStore::FileSettingsStore(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_);
  if (!in) return;
  Json stored = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!stored.is_object()) {
    platform::logWarning("the settings file is unreadable and is ignored: " + file_.string());
    return;
  }
  for (const auto& [key, value] : stored.items()) {
    // Entries that are not strings are skipped, and since a write saves only this map, the next
    // one drops them from the file.
    if (value.is_string()) values_[key] = value.get<std::string>();
  }
}

std::optional<std::string> FileSettingsStore::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool FileSettingsStore::set(const std::string& key, const std::string& value) {
  // The map changes before the disk does, so this run sees the new value even when false is
  // returned.
  values_[key] = value;
  std::error_code error;
  // A failure here is not reported on its own; it surfaces when the file below cannot be written.
  std::filesystem::create_directories(file_.parent_path(), error);
  // The temporary file sits beside the real one, so the rename stays within one file system and
  // replaces the old file in a single step.
  const auto temporary = file_.string() + ".new";
  {
    // Created owner-only from the start: the file never exists with wider permissions.
    mode_t previous = ::umask(077);
    std::ofstream out(temporary, std::ios::trunc);
    ::umask(previous);
    out << Json(values_).dump(2) << "\n";
    // Flushing brings out write errors, such as a full disk, before the rename, so a failed write
    // leaves the previous settings file in place.
    if (!out.flush()) {
      platform::logError("the settings cannot be written: " + temporary);
      return false;
    }
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) {
    platform::logError("the settings cannot be saved: " + error.message());
    return false;
  }
  return true;
}

std::optional<std::string> MemorySecretStore::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool MemorySecretStore::set(const std::string& key, const std::string& value) {
  values_[key] = value;
  return true;
}

namespace {

// The attribute list ends at the entry with the null name. With no flags set, the schema name
// takes part in matching, so changing it would hide tokens already stored.
const SecretSchema* schema() {
  static const SecretSchema instance = {
      "com.nalvor.software.Token",
      SECRET_SCHEMA_NONE,
      {{"program", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &instance;
}

class SecretServiceStore final : public platform::SecretStore {
 public:
  explicit SecretServiceStore(std::string program) : program_(std::move(program)) {}

  std::optional<std::string> get(const std::string& key) const override {
    GError* error = nullptr;
    // The attribute pairs must end with a null pointer and use the same names as in the store
    // call, or the lookup finds nothing.
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "program", program_.c_str(),
                                               "key", key.c_str(), nullptr);
    if (error) {
      platform::logWarning(std::string("the secret store cannot be read: ") + error->message);
      g_error_free(error);
      return thisRun_.get(key);
    }
    // Null without an error means the service has no such entry; this run's copy may still have
    // one.
    if (!value) return thisRun_.get(key);
    std::string result(value);
    // The returned string belongs to the caller and needs libsecret's own free function, which
    // also wipes it.
    secret_password_free(value);
    return result;
  }

  bool set(const std::string& key, const std::string& value) override {
    // Stored in memory first, so the value can still be read in this run if the service refuses
    // it.
    thisRun_.set(key, value);
    GError* error = nullptr;
    const std::string label = "Nalvor Software: " + key;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                               nullptr, &error, "program", program_.c_str(), "key", key.c_str(),
                               nullptr);
    if (error) {
      platform::logWarning(std::string("the secret store cannot be written (") + error->message +
                           "); the token is kept for this run only");
      g_error_free(error);
      return false;
    }
    return true;
  }

  bool persistent() const override { return true; }

 private:
  std::string program_;
  // What this run stored, for when the service stops answering.
  MemorySecretStore thisRun_;
};

}  // namespace

std::unique_ptr<platform::SecretStore> openSecretStore(const std::string& identifier) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service) {
    // The service object was wanted only as proof that one answers; the password calls find the
    // service themselves, so the reference is released.
    g_object_unref(service);
    return std::make_unique<SecretServiceStore>(identifier);
  }
  platform::logWarning(std::string("no secret service is reachable (") +
                       (error ? error->message : "unknown reason") +
                       "); the token is kept for this run only");
  if (error) g_error_free(error);
  return std::make_unique<MemorySecretStore>();
}

}  // namespace nalvor::ui
