#pragma once
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http.h"
#include "platform/json.h"

namespace nalvor::broker {

// What a refusal by the broker means for the terminal; everything else is a failure of the one
// operation that met it.
enum class BrokerErrorKind {
  Other,
  // The token is unknown, expired or lacks the scope: nothing works with it until the trader
  // checks it, so no more is asked with it.
  TokenRejected,
  // Too many requests of one family: the next one waits as the broker asks.
  RateLimited,
  // The market is closed or the contract is not offered: asking again with the same terms fails
  // again.
  NotOffered,
  // The price changed between the proposal and the buy; the buy was not carried out.
  PriceMoved,
};

// The status line's words for a rejected token, after "Failed: ".
inline constexpr const char* kTokenRejected = "Token rejected by Deriv: check your API token";

// A refusal by the broker: the message shown, what it means, and how long the broker asked to
// wait (rate limits only).
class BrokerError : public Error {
 public:
  BrokerError(BrokerErrorKind kind, std::string message,
              std::optional<std::chrono::milliseconds> wait = std::nullopt)
      : Error(std::move(message)), kind_(kind), wait_(wait) {}

  BrokerErrorKind kind() const { return kind_; }
  std::optional<std::chrono::milliseconds> wait() const { return wait_; }

 private:
  BrokerErrorKind kind_;
  std::optional<std::chrono::milliseconds> wait_;
};

// The meaning of a WebSocket error reply's `error.code`. `MarketIsClosed`, `InvalidSymbol` and
// `OfferingsValidationError` name terms the broker does not trade now; `ContractCreationFailure`
// is its answer to terms it cannot make a contract of (a currency or an amount the account cannot
// trade), which the same terms meet again at every retry, so it counts as not offered too.
BrokerErrorKind kindOfReplyCode(std::string_view code);

// The meaning of a REST answer outside 200 to 299, by its status: 401 (a token the broker does
// not accept) and 403 (a token without the scope) reject the token, 429 limits the rate.
BrokerErrorKind kindOfRestStatus(long status);

// The `error.code` of a WebSocket reply; empty when it carries no error or no code.
std::string replyErrorCode(const Json& reply);

// The kind of a failure, Other for anything that is not a BrokerError.
BrokerErrorKind kindOf(const std::exception_ptr& failure);

}  // namespace nalvor::broker
