#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "host/config.h"
#include "platform/numbers.h"

namespace nalvor::host {

struct BridgeCall {
  std::string op;
  Json args;
};

// The outcome of vetting one message from the page: a call to carry out, or the reason it is
// refused (a refused call changes nothing).
struct BridgeVerdict {
  std::optional<BridgeCall> call;
  std::string refusal;
};

inline constexpr std::size_t kMaxBridgeMessage = 64 * 1024;

// Accepts a message only from a page of the app's own origin, only as a JSON object
// {"op": <granted operation>, "args": <object or null>}, and only up to kMaxBridgeMessage bytes.
BridgeVerdict vetBridgeMessage(std::string_view pageUri, std::string_view message,
                               const InterfaceGrant& grant);

// The origin ("scheme://host[:port]") of an absolute URI, lower-cased; empty when it has none.
std::string originOf(std::string_view uri);

}  // namespace nalvor::host
