#include "trading/digit_statistics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nalvor::trading {

std::optional<int> lastDigit(double quote, int decimals) {
  if (!std::isfinite(quote) || decimals < 0 || decimals > 15) return std::nullopt;
  // Written to the decimals from the double's exact value: 1419.5 reads "1419.50" and
  // 0.1 + 0.2 "0.30", where arithmetic on the binary value (fmod) would be off by its error.
  char text[400];
  auto [end, failed] =
      std::to_chars(std::begin(text), std::end(text), quote, std::chars_format::fixed, decimals);
  if (failed != std::errc() || end == text) return std::nullopt;
  return end[-1] - '0';
}

double DigitCounts::share(int digit) const {
  if (total == 0 || digit < 0 || digit > 9) return 0;
  return static_cast<double>(counts[static_cast<std::size_t>(digit)]) / static_cast<double>(total);
}

void DigitStatistics::clear() {
  digits_.clear();
  latestEpoch_.reset();
}

void DigitStatistics::push(Entry entry) {
  if (entry.epoch) latestEpoch_ = entry.epoch;
  digits_.push_back(entry);
  if (digits_.size() > kKept) digits_.pop_front();
}

void DigitStatistics::seed(std::span<const double> quotes, std::span<const std::int64_t> epochs,
                           int decimals) {
  // An empty history says nothing of the ticks held.
  if (quotes.empty() || epochs.empty()) return;
  // Ticks streamed after the history's last one stay; those it holds come from it.
  std::deque<Entry> later;
  const std::int64_t historyEnd = epochs.back();
  for (const auto& entry : digits_) {
    if (entry.epoch && *entry.epoch > historyEnd) later.push_back(entry);
  }
  clear();
  const std::size_t count = std::min(quotes.size(), epochs.size());
  for (std::size_t i = count > kKept ? count - kKept : 0; i < count; ++i) {
    if (auto digit = lastDigit(quotes[i], decimals)) push({epochs[i], *digit});
  }
  // Its last tick is one it gave, even when its quote could not be read.
  if (!latestEpoch_ || *latestEpoch_ < historyEnd) latestEpoch_ = historyEnd;
  for (const auto& entry : later) push(entry);
}

bool DigitStatistics::add(double quote, std::optional<std::int64_t> epoch, int decimals) {
  if (epoch && latestEpoch_ && *epoch <= *latestEpoch_) return false;
  auto digit = lastDigit(quote, decimals);
  if (!digit) return false;
  push({epoch, *digit});
  return true;
}

DigitCounts DigitStatistics::over(std::size_t window) const {
  DigitCounts result;
  const std::size_t taken = std::min(window, digits_.size());
  for (auto it = digits_.end() - static_cast<std::ptrdiff_t>(taken); it != digits_.end(); ++it) {
    ++result.counts[static_cast<std::size_t>(it->digit)];
  }
  result.total = taken;
  const auto [low, high] = std::minmax_element(result.counts.begin(), result.counts.end());
  if (*low == *high) return result;
  for (int digit = 0; digit < 10; ++digit) {
    const auto count = result.counts[static_cast<std::size_t>(digit)];
    if (count == *high) result.most.push_back(digit);
    if (count == *low) result.least.push_back(digit);
  }
  return result;
}

}  // namespace nalvor::trading
