#include "platform/log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <regex>

namespace nalvor::platform {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto instance = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto created = std::make_shared<spdlog::logger>("nalvor", sink);
    created->set_level(spdlog::level::info);
    return created;
  }();
  return instance;
}

}  // namespace

void logWarning(std::string_view text) { logger()->warn("{}", redactSecrets(text)); }
void logError(std::string_view text) { logger()->error("{}", redactSecrets(text)); }
void logInfo(std::string_view text) { logger()->info("{}", redactSecrets(text)); }

void startFileLog(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), 1 << 20, 3);
    logger()->sinks().push_back(sink);
  } catch (const spdlog::spdlog_ex& e) {
    logger()->warn("the log file cannot be written: {}", e.what());
  }
}

std::string redactSecrets(std::string_view text) {
  static const std::regex otp(R"(([?&]otp=)[^&#\s"']*)", std::regex::icase);
  static const std::regex bearer(R"((Bearer\s+)[^\s"',]+)", std::regex::icase);
  std::string result = std::regex_replace(std::string(text), otp, "$1<redacted>");
  return std::regex_replace(result, bearer, "$1<redacted>");
}

}  // namespace nalvor::platform
