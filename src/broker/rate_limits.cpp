#include "broker/rate_limits.h"

#include <algorithm>
#include <array>

namespace nalvor::broker {

std::string RateLimits::familyOfCall(std::string_view call) {
  if (call == "proposal" || call == "proposal_open_contract" || call == "buy" || call == "sell") {
    return "trading";
  }
  if (call == "balance" || call == "statement") return "balance";
  if (call == "portfolio" || call == "profit_table") return "portfolio";
  return "other";
}

std::string RateLimits::familyOf(const Json& request) {
  // `proposal_open_contract` before `proposal`: only the identifier member names the call.
  static constexpr std::array<std::string_view, 7> kNamed = {
      "proposal_open_contract", "proposal", "buy", "sell", "balance", "portfolio", "profit_table"};
  for (auto call : kNamed) {
    if (request.contains(std::string(call))) return familyOfCall(call);
  }
  return "other";
}

void RateLimits::limited(const std::string& family, std::optional<platform::Millis> wait) {
  using namespace std::chrono;
  if (!wait) {
    const auto sinceMinute =
        duration_cast<platform::Millis>(clock_.wallNow().time_since_epoch() % minutes(1));
    wait = duration_cast<platform::Millis>(minutes(1)) - sinceMinute;
  }
  auto until = clock_.now() + *wait;
  auto& readyAt = readyAt_[family];
  readyAt = std::max(readyAt, until);
}

std::optional<platform::Millis> RateLimits::remaining(const std::string& family) const {
  auto it = readyAt_.find(family);
  if (it == readyAt_.end()) return std::nullopt;
  auto left = std::chrono::duration_cast<platform::Millis>(it->second - clock_.now());
  if (left <= platform::Millis::zero()) return std::nullopt;
  return left;
}

}  // namespace nalvor::broker
