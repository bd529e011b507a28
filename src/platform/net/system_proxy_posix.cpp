#include "platform/net/system_proxy.h"

namespace nalvor::net {

// libcurl reads the environment's proxy itself; the desktop's own settings are not read.
std::optional<SystemProxy> systemProxy() { return std::nullopt; }

}  // namespace nalvor::net
