#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "host/config.h"

namespace nalvor::host {

inline constexpr int kExitClosed = 0;
inline constexpr int kExitFatal = 101;
inline constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

// A fatal stop during start-up: the message goes to the error stream and the process ends with
// kExitFatal.
struct FatalStop {
  std::string message;
};

// Builds the configuration record on a separate, named thread whose stack is 8 MiB, waits for it
// and hands the record back. Throws FatalStop when the thread cannot be created or the build fails.
HostConfiguration buildConfigurationOnItsThread(std::function<HostConfiguration()> build);

// The stack size of the calling thread, for checking the thread above.
std::size_t currentThreadStackSize();

}  // namespace nalvor::host
