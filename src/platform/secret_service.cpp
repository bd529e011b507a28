#include "platform/secret_service.h"

#include <libsecret/secret.h>

#include <boost/asio/post.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "platform/log.h"

namespace nalvor::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema instance = {"com.nalvor.software.Token",
                                        SECRET_SCHEMA_NONE,
                                        {{"program", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, {}}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
  return &instance;
}

// Lets the store's threads answer only while the store lives.
struct Gate {
  std::mutex mutex;
  bool open = true;
  boost::asio::any_io_executor executor;

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex);
    if (open) boost::asio::post(executor, std::move(job));
  }
};

class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore(std::string program, boost::asio::any_io_executor executor)
      : program_(std::move(program)), gate_(std::make_shared<Gate>()) {
    gate_->executor = std::move(executor);
  }

  ~SecretServiceStore() override {
    std::lock_guard lock(gate_->mutex);
    gate_->open = false;
  }

  void load(const std::string& key, Loaded done) override {
    if (auto it = thisRun_.find(key); it != thisRun_.end()) {
      gate_->post([done = std::move(done), value = it->second] { done(value); });
      return;
    }
    std::thread([gate = gate_, program = program_, key, done = std::move(done)]() mutable {
      GError* error = nullptr;
      gchar* raw = secret_password_lookup_sync(schema(), nullptr, &error, "program",
                                               program.c_str(), "key", key.c_str(), nullptr);
      std::optional<std::string> value;
      if (raw) {
        value = raw;
        secret_password_free(raw);
      }
      if (error) {
        logWarning(std::string("the secret store cannot be read: ") + error->message);
        g_error_free(error);
      }
      gate->post([done = std::move(done), value = std::move(value)] { done(value); });
    }).detach();
  }

  void save(const std::string& key, const std::string& value) override {
    thisRun_[key] = value;
    std::thread([program = program_, key, value] {
      GError* error = nullptr;
      const std::string label = "Nalvor Software: " + key;
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                 nullptr, &error, "program", program.c_str(), "key", key.c_str(),
                                 nullptr);
      if (error) {
        logWarning(std::string("the secret store cannot be written (") + error->message +
                   "); the token is kept for this run only");
        g_error_free(error);
      }
    }).detach();
  }

 private:
  std::string program_;
  std::shared_ptr<Gate> gate_;
  // What this run saved: there for this run whatever the service does.
  std::map<std::string, std::string> thisRun_;
};

}  // namespace

std::unique_ptr<SecretStore> openSecretStore(const std::string& identifier,
                                             boost::asio::any_io_executor executor) {
  return std::make_unique<SecretServiceStore>(identifier, std::move(executor));
}

}  // namespace nalvor::platform
