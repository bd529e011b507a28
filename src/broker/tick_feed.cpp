#include "broker/tick_feed.h"

#include <utility>

namespace nalvor::broker {
namespace {

// A connection holds at most 100 streams: more ids than that being stopped are ids the broker
// made up, and letting them go costs no more than a second forget.
constexpr std::size_t kStoppingKept = 100;

}  // namespace

std::optional<std::string> TickFeed::follow(std::string symbol) {
  if (symbol_ != symbol) start_ = count_ = 0;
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

void TickFeed::stop(std::string_view streamId) {
  if (stopping_.size() >= kStoppingKept) stopping_.clear();
  stopping_.emplace(streamId);
}

void TickFeed::forgotten(const std::string& streamId) { stopping_.erase(streamId); }

void TickFeed::push(double quote) {
  std::size_t at = start_ + count_;
  if (count_ < kHistoryLength) {
    ++count_;
  } else {
    at = start_;
    start_ = (start_ + 1) % kHistoryLength;
  }
  at %= kHistoryLength;
  ring_[at] = quote;
  ring_[at + kHistoryLength] = quote;
}

TickVerdict TickFeed::take(const TickIdentity& tick, double quote) {
  TickVerdict verdict;
  const std::string_view streamId = tick.streamId;
  const std::int64_t reqId = tick.reqId;
  const std::string_view symbol = tick.symbol;  // empty: the tick names none

  bool shown = (reqId != 0 && reqId == reqId_) || (!streamId.empty() && streamId == streamId_);
  // An earlier subscription of the followed symbol, answered while the latest one is not yet: the
  // broker refuses a second stream of one symbol on a connection, so this one is what it keeps.
  if (!shown && !streamId.empty() && streamId_.empty() && !symbol.empty() && symbol_ &&
      symbol == *symbol_ && !stopping_.contains(streamId)) {
    shown = true;
  }
  if (shown && !streamId.empty() && streamId != streamId_) {
    // The latest subscription answered after an earlier one was taken for it: one stream stays.
    if (!streamId_.empty()) {
      stop(streamId_);
      verdict.forget = streamId_;
    }
    streamId_ = std::string(streamId);
  }
  if (!shown && !streamId.empty() && !stopping_.contains(streamId)) {
    stop(streamId);
    verdict.forget = std::string(streamId);
  }

  // A tick that names a symbol is taken only for the followed one, and not from a second stream
  // of it; one that names no symbol, only from the stream shown.
  const bool fits = !symbol.empty() ? symbol_ && symbol == *symbol_ : shown;
  verdict.unidentified = symbol.empty() && !shown && streamId.empty();
  if (!fits || !(shown || streamId.empty())) return verdict;
  push(quote);
  verdict.taken = true;
  verdict.first = std::exchange(awaitingFirst_, false);
  return verdict;
}

}  // namespace nalvor::broker
