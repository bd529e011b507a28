#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace nalvor::platform {

// Warnings and errors go to stderr and, once `startFileLog` ran, to a rotating file as well.
// Tokens and one-time addresses are never logged: callers pass texts through `redactSecrets`
// wherever a lower layer's text may carry them.
void logWarning(std::string_view text);
void logError(std::string_view text);
void logInfo(std::string_view text);
void startFileLog(const std::filesystem::path& file);

// What the log writes while this lives, line by line as its sinks get it; for tests, on any system
// (a Windows console sink writes past the C runtime's stderr, where a capture of it sees nothing).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

// Replaces the value of every `otp=` query parameter and every bearer credential with a marker.
std::string redactSecrets(std::string_view text);

}  // namespace nalvor::platform
