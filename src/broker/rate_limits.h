#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/json.h"

namespace nalvor::broker {

// The waits the broker asked for, one per family of calls that share a budget: "trading"
// (proposal, proposal_open_contract, buy, sell), "balance" (balance, statement), "portfolio"
// (portfolio, profit_table), "other" for the remaining WebSocket calls (ticks, ticks_history...),
// and "rest" for the REST API. `ping` has a budget of its own and is never held back.
class RateLimits {
 public:
  static constexpr const char* kRest = "rest";

  explicit RateLimits(platform::Clock& clock) : clock_(clock) {}

  // The family of a WebSocket call, by its name ("buy"), or of a request, by its identifier member.
  static std::string familyOfCall(std::string_view call);
  static std::string familyOf(const Json& request);

  // The broker refused a call of `family` for its rate: the next one waits `wait` or, when the
  // broker named no wait, until its next minute window begins.
  void limited(const std::string& family, std::optional<platform::Millis> wait);
  // How long a call of `family` must still wait; none when it may go now.
  std::optional<platform::Millis> remaining(const std::string& family) const;

 private:
  platform::Clock& clock_;
  std::map<std::string, platform::TimePoint> readyAt_;
};

}  // namespace nalvor::broker
