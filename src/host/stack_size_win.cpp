#include <windows.h>

#include "host/startup.h"

namespace nalvor::host {

// The stack reserved for the thread, from its lowest address to its highest.
std::size_t currentThreadStackSize() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

}  // namespace nalvor::host
