#include "ui/digit_board.h"

#include <algorithm>

#include "platform/log.h"

namespace nalvor::ui {
namespace {

// A share as a percentage with one decimal, rounded half up from the exact fraction: 98 of 1 000
// is "9.8%", 1 of 3 "33.3%".
std::string shareText(std::size_t count, std::size_t total) {
  if (total == 0) return "0.0%";
  const std::size_t tenths = (count * 2000 + total) / (2 * total);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

bool listed(const std::vector<int>& digits, int digit) {
  return std::find(digits.begin(), digits.end(), digit) != digits.end();
}

}  // namespace

void DigitBoard::follow(const std::string& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  decimals_.reset();
  decimalsMissingLogged_ = false;
  statistics_.clear();
  // A history still on its way is of the symbol left.
  ++historyRequest_;
}

bool DigitBoard::take(const broker::FollowedTick& tick) {
  if (tick.symbol != symbol_) return false;
  if (tick.pipSize) decimals_ = tick.pipSize;
  if (decimals_) {
    statistics_.add(tick.quote, tick.epoch, *decimals_);
  } else if (!std::exchange(decimalsMissingLogged_, true)) {
    platform::logWarning("ticks of " + symbol_ +
                         " give no pip size: their last digits count from its history on");
  }
  return tick.first;
}

bool DigitBoard::seed(std::uint64_t request, const std::string& symbol,
                      const broker::TickHistory& history) {
  if (request != historyRequest_ || symbol != symbol_) return false;
  if (history.pipSize) decimals_ = history.pipSize;
  if (!decimals_) {
    platform::logWarning("the tick history of " + symbol_ +
                         " gives no pip size: its last digits count from the stream");
    return false;
  }
  statistics_.seed(history.prices, history.times, *decimals_);
  return true;
}

bool DigitBoard::chooseWindow(const std::string& value) {
  for (auto window : trading::DigitStatistics::kWindows) {
    if (value == std::to_string(window)) {
      window_ = window;
      return true;
    }
  }
  return false;
}

Json digitsModel(const DigitBoard& board, const std::string& symbol) {
  const auto counts = board.statistics().over(board.window());
  Json bars = Json::array();
  for (int digit = 0; digit < 10; ++digit) {
    const auto count = counts.counts[static_cast<std::size_t>(digit)];
    bars.push_back({{"digit", digit},
                    {"count", count},
                    {"share", shareText(count, counts.total)},
                    {"fraction", counts.share(digit)},
                    {"most", listed(counts.most, digit)},
                    {"least", listed(counts.least, digit)}});
  }
  Json windows = Json::array();
  for (auto window : trading::DigitStatistics::kWindows) windows.push_back(window);
  return {{"title", symbol + " Last Digits"},
          {"window", board.window()},
          {"windows", std::move(windows)},
          {"total", counts.total},
          {"bars", std::move(bars)}};
}

}  // namespace nalvor::ui
