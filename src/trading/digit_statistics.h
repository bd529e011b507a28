#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace nalvor::trading {

// The last digit of a quote written with `decimals` places, as digit contracts read it: 1419.5 at
// two decimals is "1419.50", whose last digit is 0. None for a quote that is no finite number or
// a count of decimals outside 0 to 15.
std::optional<int> lastDigit(double quote, int decimals);

// How often each last digit came over the latest ticks.
struct DigitCounts {
  std::size_t total = 0;  // the ticks counted
  std::array<std::size_t, 10> counts{};
  // The digits that came most and least often, in order; none while every digit came as often.
  std::vector<int> most;
  std::vector<int> least;

  double share(int digit) const;
};

// The last digits of one symbol's latest ticks, the oldest first: seeded from the broker's tick
// history and moved on by each streamed tick. A tick no later than the latest one held is one the
// history already gave, and is not counted twice.
class DigitStatistics {
 public:
  static constexpr std::size_t kKept = 1000;
  static constexpr std::array<std::size_t, 3> kWindows = {100, 500, 1000};

  // A new symbol's digits start over.
  void clear();
  // The history's ticks, the oldest first, with those held that came after its last one. Quotes
  // whose digit cannot be read are left out.
  void seed(std::span<const double> quotes, std::span<const std::int64_t> epochs, int decimals);
  // Counts one streamed tick; false when it was not counted (already held, or unreadable).
  bool add(double quote, std::optional<std::int64_t> epoch, int decimals);

  // The counts over the latest `window` ticks held.
  DigitCounts over(std::size_t window) const;
  std::size_t size() const { return digits_.size(); }

 private:
  struct Entry {
    std::optional<std::int64_t> epoch;
    int digit = 0;
  };
  void push(Entry entry);

  std::deque<Entry> digits_;
  std::optional<std::int64_t> latestEpoch_;
};

}  // namespace nalvor::trading
