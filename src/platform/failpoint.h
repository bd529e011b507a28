#pragma once
#include <optional>
#include <string>
#include <string_view>

// Crash points for the tests that kill the program at chosen instants of a trade's life. A build
// with NALVOR_FAILPOINTS (the test and debug builds) reads the environment variable
// NALVOR_FAILPOINT, `name` or `name@N`, and the N-th pass (the first by default) of the point of
// that name kills the process with SIGKILL: no destructor, no flush, no commit runs, as in a power
// cut. Any other pass, and every pass in other builds, does nothing.
namespace nalvor::platform {

#if NALVOR_FAILPOINTS

// The point a process is to die at, as NALVOR_FAILPOINT names it.
struct FailpointArming {
  std::string name;
  long pass = 1;
};

// Reads `name` or `name@N` (N at least 1); none for an empty or unreadable text, which arms
// nothing.
std::optional<FailpointArming> readFailpointArming(std::string_view text);

// Counts the passes of the armed point and says which one is to kill.
class FailpointCounter {
 public:
  explicit FailpointCounter(std::optional<FailpointArming> arming) : arming_(std::move(arming)) {}
  // True on the armed pass of the armed point only.
  bool due(std::string_view name);

 private:
  std::optional<FailpointArming> arming_;
  long passes_ = 0;
};

void failpoint(std::string_view name);

#else

inline void failpoint(std::string_view) {}

#endif

}  // namespace nalvor::platform
