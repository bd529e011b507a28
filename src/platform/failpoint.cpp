/*
 * Kills the process at one named point, on a chosen pass, as set in NALVOR_FAILPOINT; without a
 * readable setting the points do nothing.
 */
#include "platform/failpoint.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace nalvor::platform {

std::optional<FailpointArming> readFailpointArming(std::string_view text) {
  auto at = text.find('@');
  FailpointArming arming{std::string(text.substr(0, at))};
  if (arming.name.empty()) return std::nullopt;
  if (at == std::string_view::npos) return arming;
  auto count = text.substr(at + 1);
  // Everything after the '@' must be a number of at least 1: "x@3" arms pass 3, while "x@", "x@0"
  // and "x@3a" arm nothing.
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), arming.pass);
  if (error != std::errc{} || end != count.data() + count.size() || arming.pass < 1) {
    return std::nullopt;
  }
  return arming;
}

bool FailpointCounter::due(std::string_view name) {
  if (!arming_ || name != arming_->name) return false;
  return ++passes_ == arming_->pass;
}

void failpoint(std::string_view name) {
  // Read once: the points are passed on the core's event loop only.
  static FailpointCounter counter([]() -> std::optional<FailpointArming> {
    const char* setting = std::getenv("NALVOR_FAILPOINT");
    if (!setting) return std::nullopt;
    return readFailpointArming(setting);
  }());
  // SIGKILL cannot be caught, so no destructor or exit handler runs, as in a sudden crash.
  if (counter.due(name)) ::kill(::getpid(), SIGKILL);
}

}  // namespace nalvor::platform
