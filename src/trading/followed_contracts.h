#pragma once
#include <map>
#include <set>

#include "platform/clock.h"
#include "platform/numbers.h"

namespace nalvor::trading {

// The contracts the desk follows until they settle, and those it settled lately, by when. A
// listing of the open contracts that comes late, or a buy's late reply, may still name one of
// them: it must not be followed a second time.
class FollowedContracts {
 public:
  void follow(const Json& contractId) { followed_.insert(contractId); }
  void settled(const Json& contractId, platform::WallTime at) {
    followed_.erase(contractId);
    settledLately_[contractId] = at;
  }
  bool knows(const Json& contractId) const {
    return followed_.contains(contractId) || settledLately_.contains(contractId);
  }
  // Forgets the contracts settled at `moment` or earlier.
  void forgetSettledUpTo(platform::WallTime moment) {
    std::erase_if(settledLately_, [&](const auto& entry) { return entry.second <= moment; });
  }

 private:
  std::set<Json> followed_;
  std::map<Json, platform::WallTime> settledLately_;
};

}  // namespace nalvor::trading
