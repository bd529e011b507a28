#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace nalvor::broker {

// What became of one tick the broker streamed.
struct TickVerdict {
  bool taken = false;  // the quote joined the history
  // The first quote taken since the symbol was followed or the socket renewed.
  bool first = false;
  // The tick names no symbol and no stream of this socket: nothing tells whose quote it is.
  bool unidentified = false;
  // A stream no longer shown, for the broker to stop; empty when there is none.
  std::string forget;
};

// Who a streamed tick says it is: the request and the stream it belongs to, and its symbol. Empty
// texts and a zero request name nothing.
struct TickIdentity {
  std::int64_t reqId = 0;
  std::string_view streamId;  // the subscription's id, else the tick's own
  std::string_view symbol;
};

// The ticks the chart and the auto-trader see: the last quotes of the followed symbol only, from
// the one stream of it on the current socket. Knows which other streams of the socket are no
// longer shown, so that the client stops them at the broker, which caps a connection's
// subscriptions. Has no I/O: the client writes the requests.
class TickFeed {
 public:
  static constexpr std::size_t kHistoryLength = 50;

  // The ticks of `symbol` are shown from now on; a new symbol starts an empty history. Returns
  // the stream shown until now, for the broker to stop.
  std::optional<std::string> follow(std::string symbol);
  // The subscription of the followed symbol went out as request `reqId`; 0: it could not.
  void subscribed(std::int64_t reqId) { reqId_ = reqId; }
  // A new socket opened and the followed symbol was asked for on it as request `reqId` (0: not
  // asked). Subscription ids are unique per connection, so every id known so far is void.
  void renewed(std::int64_t reqId);
  // The broker confirmed that a stream is stopped, or that it has no such stream.
  void forgotten(const std::string& streamId);
  // Reads one "tick" message: whether its quote is the followed symbol's, and which stream to stop.
  TickVerdict take(const TickIdentity& tick, double quote);

  const std::optional<std::string>& symbol() const { return symbol_; }
  // The latest quotes, the oldest first; valid until the history next changes.
  std::span<const double> history() const { return {ring_.data() + start_, count_}; }

 private:
  void stop(std::string_view streamId);
  void push(double quote);

  std::optional<std::string> symbol_;
  // A ring of the last quotes, each written twice, at its place and one length further on, so
  // that the quotes from the oldest on are always one run of memory.
  std::array<double, 2 * kHistoryLength> ring_{};
  std::size_t start_ = 0;
  std::size_t count_ = 0;
  bool awaitingFirst_ = false;  // no quote taken since follow() or renewed()
  std::int64_t reqId_ = 0;  // the request of the stream shown; every tick of it repeats the number
  std::string streamId_;    // that stream's subscription id, from its first reply
  // Streams of this socket the broker was asked to stop, so that each is asked once.
  std::set<std::string, std::less<>> stopping_;
};

}  // namespace nalvor::broker
