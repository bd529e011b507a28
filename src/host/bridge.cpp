#include "host/bridge.h"

#include <algorithm>
#include <cctype>

namespace nalvor::host {

std::string originOf(std::string_view uri) {
  auto scheme = uri.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  auto rest = uri.substr(scheme + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string origin(uri.substr(0, scheme + 3));
  origin.append(authority);
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

BridgeVerdict vetBridgeMessage(std::string_view pageUri, std::string_view message,
                               const InterfaceGrant& grant) {
  if (originOf(pageUri) != grant.origin) {
    return {std::nullopt, "refused: the page is not of the app's origin"};
  }
  if (message.size() > kMaxBridgeMessage) return {std::nullopt, "refused: message too large"};
  Json parsed = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return {std::nullopt, "refused: the message is not a JSON object"};
  }
  auto op = parsed.find("op");
  if (op == parsed.end() || !op->is_string()) return {std::nullopt, "refused: no operation named"};
  const auto& name = op->get_ref<const std::string&>();
  if (!grant.operations.contains(name)) return {std::nullopt, "operation not granted: " + name};
  Json args = parsed.value("args", Json());
  if (!args.is_null() && !args.is_object()) {
    return {std::nullopt, "refused: the arguments are not an object"};
  }
  return {BridgeCall{name, std::move(args)}, {}};
}

}  // namespace nalvor::host
