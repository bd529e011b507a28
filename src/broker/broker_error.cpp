/*
 * Sorts failures into the kinds a caller can act on, from a WebSocket reply's code, a REST status
 * or a caught exception; whatever is not recognised becomes Other.
 */
#include "broker/broker_error.h"

namespace nalvor::broker {

BrokerErrorKind kindOfReplyCode(std::string_view code) {
  if (code == "InvalidToken") return BrokerErrorKind::TokenRejected;
  if (code == "RateLimit") return BrokerErrorKind::RateLimited;
  if (code == "PriceMoved") return BrokerErrorKind::PriceMoved;
  if (code == "MarketIsClosed" || code == "OfferingsValidationError" || code == "InvalidSymbol" ||
      code == "ContractCreationFailure") {
    return BrokerErrorKind::NotOffered;
  }
  return BrokerErrorKind::Other;
}

// A success also gives Other (200 as much as 500), so the caller must check for success first.
BrokerErrorKind kindOfRestStatus(long status) {
  if (status == 401 || status == 403) return BrokerErrorKind::TokenRejected;
  if (status == 429) return BrokerErrorKind::RateLimited;
  return BrokerErrorKind::Other;
}

// A code that is not a string, such as 42, also gives the empty string, which kindOfReplyCode maps
// to Other.
std::string replyErrorCode(const Json& reply) {
  if (!reply.is_object()) return {};
  auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return {};
  auto code = error->find("code");
  return code != error->end() && code->is_string() ? code->get<std::string>() : std::string();
}

BrokerErrorKind kindOf(const std::exception_ptr& failure) {
  try {
    // Rethrowing a null exception_ptr is undefined behaviour, so a null failure skips to Other.
    if (failure) std::rethrow_exception(failure);
  } catch (const BrokerError& e) {
    return e.kind();
  } catch (...) {
  }
  return BrokerErrorKind::Other;
}

}  // namespace nalvor::broker
