#include "platform/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace nalvor::platform {
namespace {

// The logger's one sink: it hands each line to the console, the file and any capture, and takes
// sinks in and out under its lock while other threads log.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks() {
  static auto instance = [] {
    auto all = std::make_shared<spdlog::sinks::dist_sink_mt>();
    all->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    return all;
  }();
  return instance;
}

std::shared_ptr<spdlog::logger> logger() {
  static auto instance = [] {
    auto created = std::make_shared<spdlog::logger>("nalvor", sinks());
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
    sinks()->add_sink(sink);
  } catch (const spdlog::spdlog_ex& e) {
    logger()->warn("the log file cannot be written: {}", e.what());
  }
}

// The lines as the log formats them, read under the sink's own lock.
struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  std::string text() {
    std::lock_guard lock(mutex_);
    return lines;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    lines.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string lines;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { sinks()->add_sink(sink_); }

LogCapture::~LogCapture() { sinks()->remove_sink(sink_); }

std::string LogCapture::text() const { return sink_->text(); }

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

// Walks the places of two characters in a text in order; each is looked for with memchr, again
// only once the walk has passed it, so the whole walk reads the text about twice.
class Places {
 public:
  Places(std::string_view text, char a, char b)
      : text_(text), a_(a), b_(b), nextA_(text.find(a)), nextB_(text.find(b)) {}
  std::size_t from(std::size_t at) {
    if (nextA_ < at) nextA_ = text_.find(a_, at);
    if (nextB_ < at) nextB_ = text_.find(b_, at);
    return std::min(nextA_, nextB_);
  }

 private:
  std::string_view text_;
  char a_, b_;
  std::size_t nextA_, nextB_;
};

// One pass over the text, without std::regex: libstdc++'s regex recurses once per character of a
// match, and a frame of a few dozen kilobytes after "?otp=" overflowed the stack. Text between
// candidates is copied in runs: every unreadable frame the broker sends is redacted on its way to
// the log.
std::string redactOtp(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  Places marks(text, '?', '&');
  for (auto i = marks.from(0); i != std::string_view::npos; i = marks.from(i)) {
    if (!startsWithNoCase(text, i + 1, "otp=")) {
      ++i;
      continue;
    }
    result.append(text.substr(copied, i + 5 - copied));
    i += 5;
    while (i < text.size() && text[i] != '&' && text[i] != '#' && text[i] != '"' &&
           text[i] != '\'' && !isSpace(text[i])) {
      ++i;
    }
    result.append("<redacted>");
    copied = i;
  }
  result.append(text.substr(copied));
  return result;
}

std::string redactBearer(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t copied = 0;
  Places bs(text, 'b', 'B');
  for (auto i = bs.from(0); i != std::string_view::npos; i = bs.from(i)) {
    if (!startsWithNoCase(text, i, "bearer")) {
      ++i;
      continue;
    }
    std::size_t spaceEnd = i + 6;
    while (spaceEnd < text.size() && isSpace(text[spaceEnd])) ++spaceEnd;
    std::size_t credentialEnd = spaceEnd;
    while (credentialEnd < text.size() && !isSpace(text[credentialEnd]) &&
           text[credentialEnd] != '"' && text[credentialEnd] != '\'' &&
           text[credentialEnd] != ',') {
      ++credentialEnd;
    }
    if (spaceEnd > i + 6 && credentialEnd > spaceEnd) {
      result.append(text.substr(copied, spaceEnd - copied));
      result.append("<redacted>");
      copied = i = credentialEnd;
    } else {
      ++i;
    }
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace

std::string redactSecrets(std::string_view text) { return redactBearer(redactOtp(text)); }

}  // namespace nalvor::platform
