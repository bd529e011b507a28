#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace nalvor::broker {

// A contract of the account as the broker lists it: open (portfolio) or ended (profit table).
struct OpenContract {
  Json contractId;
  std::string contractType;  // empty when the broker gave only the shortcode
  std::string symbol;        // likewise
  double buyPrice = 0;
  std::int64_t purchaseTime = 0;  // seconds since the epoch, by the broker's clock
  std::string shortcode;          // "CALL_R_100_1.95_1700000000_5T_S0P_0"; profit table only
  std::string appId;              // the application it was bought through; empty when not given
};

// A page of the account's ended contracts, the latest first.
struct EndedContracts {
  std::vector<OpenContract> contracts;  // those the page names well enough to explain a buy
  bool tableEnd = false;                // the page was not full: no older contract is left
  // The earliest time, in seconds by the broker's clock, a contract on the page was sold (or
  // bought, when its sale time is not given): every later page's contracts were bought no later.
  std::optional<std::int64_t> earliest;
};

}  // namespace nalvor::broker
