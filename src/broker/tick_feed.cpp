#include "broker/tick_feed.h"

#include <utility>

namespace nalvor::broker {
namespace {

// A connection holds at most 100 streams: more ids than that being stopped are ids the broker
// made up, and letting them go costs no more than a second forget.
constexpr std::size_t kStoppingKept = 100;

std::string textMember(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stream a tick belongs to: every message of a stream repeats its subscription id.
std::string streamOf(const Json& message, const Json& tick) {
  auto subscription = message.find("subscription");
  std::string id = subscription != message.end() ? textMember(*subscription, "id") : "";
  return id.empty() ? textMember(tick, "id") : id;
}

std::int64_t requestOf(const Json& message) {
  auto it = message.find("req_id");
  return it != message.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

}  // namespace

std::optional<std::string> TickFeed::follow(std::string symbol) {
  if (symbol_ != symbol) history_.clear();
  symbol_ = std::move(symbol);
  reqId_ = 0;
  awaitingFirst_ = true;
  if (streamId_.empty()) return std::nullopt;
  stop(streamId_);
  return std::exchange(streamId_, {});
}

void TickFeed::renewed(std::int64_t reqId) {
  reqId_ = reqId;
  awaitingFirst_ = true;
  streamId_.clear();
  stopping_.clear();
}

void TickFeed::stop(const std::string& streamId) {
  if (stopping_.size() >= kStoppingKept) stopping_.clear();
  stopping_.insert(streamId);
}

void TickFeed::forgotten(const std::string& streamId) { stopping_.erase(streamId); }

TickVerdict TickFeed::take(const Json& message, double quote) {
  TickVerdict verdict;
  const Json& tick = message.at("tick");
  const std::string streamId = streamOf(message, tick);
  const std::int64_t reqId = requestOf(message);
  const std::string named = textMember(tick, "symbol");
  const std::optional<std::string> symbol =
      named.empty() ? std::nullopt : std::optional<std::string>(named);

  bool shown = (reqId != 0 && reqId == reqId_) || (!streamId.empty() && streamId == streamId_);
  // An earlier subscription of the followed symbol, answered while the latest one is not yet: the
  // broker refuses a second stream of one symbol on a connection, so this one is what it keeps.
  if (!shown && !streamId.empty() && streamId_.empty() && symbol && symbol == symbol_ &&
      !stopping_.contains(streamId)) {
    shown = true;
  }
  if (shown && !streamId.empty() && streamId != streamId_) {
    // The latest subscription answered after an earlier one was taken for it: one stream stays.
    if (!streamId_.empty()) {
      stop(streamId_);
      verdict.forget = streamId_;
    }
    streamId_ = streamId;
  }
  if (!shown && !streamId.empty() && !stopping_.contains(streamId)) {
    stop(streamId);
    verdict.forget = streamId;
  }

  // A tick that names a symbol is taken only for the followed one, and not from a second stream
  // of it; one that names no symbol, only from the stream shown.
  const bool fits = symbol ? symbol == symbol_ : shown;
  verdict.unidentified = !symbol && !shown && streamId.empty();
  if (!fits || !(shown || streamId.empty())) return verdict;
  history_.push_back(quote);
  if (history_.size() > kHistoryLength) history_.erase(history_.begin());
  verdict.taken = true;
  verdict.first = std::exchange(awaitingFirst_, false);
  return verdict;
}

}  // namespace nalvor::broker
