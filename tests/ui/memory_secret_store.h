#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <map>
#include <string>

#include "platform/storage.h"

namespace nalvor::ui {

// A secret store that keeps its values in memory and answers on the event loop, as the real one
// does.
class MemorySecretStore final : public platform::SecretStore {
 public:
  explicit MemorySecretStore(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}
  void load(const std::string& key, Loaded done) override {
    auto it = values_.find(key);
    std::optional<std::string> value;
    if (it != values_.end()) value = it->second;
    boost::asio::post(executor_,
                      [done = std::move(done), value = std::move(value)] { done(value); });
  }
  void save(const std::string& key, const std::string& value) override { values_[key] = value; }

 private:
  boost::asio::any_io_executor executor_;
  std::map<std::string, std::string> values_;
};

}  // namespace nalvor::ui
