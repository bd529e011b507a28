#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/numbers.h"

namespace nalvor::trading {

// Contract ids come as JSON numbers or texts; either way the trader reads plain digits.
inline std::string contractIdText(const Json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_float()) return shortestNumber(id.get<double>());
  return id.dump();
}

// One settled contract, as the recent-trades list shows it.
struct TradeRecord {
  Json id;                   // the contract id as the broker sent it
  std::string type;          // the contract type code the trade was placed with
  std::optional<int> digit;  // the barrier digit of a digit trade
  double stake = 0;          // the stake the trade was placed with
  double profit = 0;         // the settled update's profit; NaN when it carried none readable
  std::string status;        // "won" or "lost"
  std::string time;          // local time of day at settlement, in the user's format

  friend bool operator==(const TradeRecord&, const TradeRecord&) = default;
};

// The most recent settled contracts, newest first. Bounded: a record added beyond the capacity
// pushes the oldest out, and nothing else removes one.
class RecentTrades {
 public:
  static constexpr std::size_t kCapacity = 50;
  using const_iterator = std::deque<TradeRecord>::const_iterator;

  void add(TradeRecord record) {
    records_.push_front(std::move(record));
    if (records_.size() > kCapacity) records_.pop_back();
  }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const TradeRecord& operator[](std::size_t index) const { return records_[index]; }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }

 private:
  std::deque<TradeRecord> records_;
};

}  // namespace nalvor::trading
