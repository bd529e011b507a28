#pragma once
#include <filesystem>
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

// Replaces the value of every `otp=` query parameter and every bearer credential with a marker.
std::string redactSecrets(std::string_view text);

}  // namespace nalvor::platform
