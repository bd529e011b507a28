#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "broker/broker_client.h"
#include "platform/json.h"
#include "trading/digit_statistics.h"

namespace nalvor::ui {

// The "Last Digits" tab: the last-digit statistics of the followed symbol, the window the trader
// chose, and which tick history is still awaited. Has no I/O: the screen asks for the history and
// hands over what comes.
class DigitBoard {
 public:
  static constexpr std::size_t kHistoryCount = trading::DigitStatistics::kKept;

  // The symbol followed from now on; a new one starts over, its history not yet asked.
  void follow(const std::string& symbol);
  // Counts a streamed tick of the followed symbol. True when the tick history is to be asked now:
  // at the first tick of a follow or of a new socket, since ticks before it may have been missed.
  bool take(const broker::FollowedTick& tick);
  // The history is being asked for the followed symbol; returns the number of this request.
  std::uint64_t historyAsked() { return ++historyRequest_; }
  // Seeds the statistics with the history that answered request `request`; false, and nothing
  // changed, when a later request was made since or the symbol was left.
  bool seed(std::uint64_t request, const std::string& symbol, const broker::TickHistory& history);
  // The window the trader chose ("100", "500", "1000"); false for any other text.
  bool chooseWindow(const std::string& value);

  const std::string& symbol() const { return symbol_; }
  std::size_t window() const { return window_; }
  const trading::DigitStatistics& statistics() const { return statistics_; }

 private:
  std::string symbol_;
  std::size_t window_ = trading::DigitStatistics::kKept;
  // The symbol's count of decimals, from its ticks or its history: a tick without one still counts.
  std::optional<int> decimals_;
  bool decimalsMissingLogged_ = false;
  std::uint64_t historyRequest_ = 0;
  trading::DigitStatistics statistics_;
};

// The board as the view model's `digits` member (docs/bridge.md), under the selected symbol's
// title.
Json digitsModel(const DigitBoard& board, const std::string& symbol);

}  // namespace nalvor::ui
