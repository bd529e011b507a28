// The settlement on its own: its handlers outlive it in the broker client.
#include "trading/settlement.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace nalvor::trading {
namespace {

TEST(Settlement, AnUpdateAfterTheSettlementIsGoneSettlesNothing) {
  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  FollowedContracts followed;
  DeskJournal journal{clock, {}};
  RecentTrades recentTrades;
  RiskManager risk{RiskConfig{.dailyLossLimit = 1}};
  std::vector<std::string> statuses;
  int halts = 0;
  auto settlement = std::make_unique<Settlement>(
      clock, io.get_executor(), followed, journal, recentTrades, risk,
      DeskReports{[&](std::string text) { statuses.push_back(std::move(text)); }, [] {}},
      [&] { ++halts; });
  const broker::ContractUpdate lost{.contractId = 1001, .status = "lost", .profit = -1};
  auto first = settlement->handlerFor({.contractId = 1001, .stake = 1});
  auto second = settlement->handlerFor({.contractId = 1002, .stake = 1});

  first(lost);
  ASSERT_EQ(recentTrades.size(), 1u);
  EXPECT_EQ(statuses,
            std::vector<std::string>{"HALTED: Daily loss limit reached. Trading halted."});
  EXPECT_EQ(halts, 1);

  settlement.reset();
  second({.contractId = 1002, .status = "lost", .profit = -1});
  EXPECT_EQ(recentTrades.size(), 1u);
  EXPECT_EQ(risk.dailyLoss(), 1);
  EXPECT_EQ(halts, 1);
  EXPECT_FALSE(followed.knows(1002));
}

}  // namespace
}  // namespace nalvor::trading
