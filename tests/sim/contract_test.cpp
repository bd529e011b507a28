/*
 * Checks how a contract is won or lost, when it starts and ends, and what it costs and pays. The
 * settlement table calls contractWins directly and needs no ticks, while the second test feeds a
 * Contract ticks two seconds apart until onTick returns true. The pricing test works in whole
 * cents with the edge as a fraction, then checks how cents are written out.
 */
#include <gtest/gtest.h>

#include "sim/contract.h"

namespace nalvor::sim {
namespace {

TEST(Settlement, FollowsTheBrokerRules) {
  struct Case {
    const char* name;
    ContractType type;
    double entry;
    double exit;
    int decimals;
    int digit;
    bool wins;
  };
  // Quotes count at the given number of decimals: 0.1 + 0.2 is slightly above 0.3 as a double, yet
  // both are 0.30 here, and a tie loses. The digit comes from the padded quote, so 1419.5 at 2
  // decimals is 1419.50 and ends in 0, not 5.
  const Case cases[] = {
      {"rise wins CALL", ContractType::Call, 1419.50, 1419.51, 2, -1, true},
      {"fall loses CALL", ContractType::Call, 1419.50, 1419.49, 2, -1, false},
      {"tie loses CALL", ContractType::Call, 1419.50, 1419.50, 2, -1, false},
      {"fall wins PUT", ContractType::Put, 1419.50, 1419.49, 2, -1, true},
      {"rise loses PUT", ContractType::Put, 1419.50, 1419.51, 2, -1, false},
      {"tie loses PUT", ContractType::Put, 1419.50, 1419.50, 2, -1, false},
      {"float noise is a tie", ContractType::Call, 0.3, 0.1 + 0.2, 2, -1, false},
      {"digit 0 from 1419.5 matches", ContractType::DigitMatch, 1400, 1419.5, 2, 0, true},
      {"digit 5 of 1419.5 does not match", ContractType::DigitMatch, 1400, 1419.5, 2, 5, false},
      {"match on 4 decimals", ContractType::DigitMatch, 180, 182.6318, 4, 8, true},
      {"differ loses on the digit", ContractType::DigitDiff, 1400, 1419.5, 2, 0, false},
      {"differ wins off the digit", ContractType::DigitDiff, 1400, 1419.5, 2, 5, true},
      {"differ on 3 decimals", ContractType::DigitDiff, 6000, 6294.4, 3, 4, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contractWins(c.type, c.entry, c.exit, c.decimals, c.digit), c.wins) << c.name;
  }
}

TEST(Contract, EntersOnTheFirstTickAfterPurchaseAndEndsOnTheFifthAfterEntry) {
  struct Case {
    std::int64_t purchaseMs;
    std::int64_t entryEpoch;
  };
  // A purchase at the very moment of a tick enters on the next one.
  const Case cases[] = {{1000500, 1002}, {1000000, 1002}, {1001999, 1002}};
  for (const auto& c : cases) {
    Contract contract;
    contract.terms = {ContractType::Call, 4, 5, -1, 100, 195};
    contract.purchaseMs = c.purchaseMs;
    std::int64_t endedAt = 0;
    // Epochs are seconds, purchaseMs is milliseconds. Quotes rise by 0.02 a tick, so the CALL must
    // win; the bound of 1030 ends the loop if the contract never settles.
    for (std::int64_t epoch = 1000; epoch <= 1030 && endedAt == 0; epoch += 2) {
      if (contract.onTick({epoch, 1000.0 + static_cast<double>(epoch - 1000) / 100}, 2)) {
        endedAt = epoch;
      }
    }
    ASSERT_TRUE(contract.entered());
    EXPECT_EQ(contract.ticks.front().epoch, c.entryEpoch);
    EXPECT_EQ(endedAt, c.entryEpoch + 10);
    // The entry tick is kept along with the five that follow it.
    EXPECT_EQ(contract.ticks.size(), 6u);
    EXPECT_EQ(contract.status, ContractStatus::Won);
    EXPECT_FALSE(contract.onTick({endedAt + 2, 1.0}, 2)) << "a settled contract takes no tick";
  }
}

TEST(Pricing, PaysTheStakeOverTheChanceOfWinningPlusTheEdge) {
  EXPECT_EQ(payoutForStake(ContractType::Call, 100, 0.0125), 195);
  EXPECT_EQ(payoutForStake(ContractType::Put, 100, 0.0125), 195);
  // 100 / (0.1 + 0.0125) is 888.9: fractions of a cent are cut off, not rounded.
  EXPECT_EQ(payoutForStake(ContractType::DigitMatch, 100, 0.0125), 888);
  EXPECT_EQ(payoutForStake(ContractType::DigitDiff, 100, 0.0125), 109);
  EXPECT_EQ(payoutForStake(ContractType::Call, 35, 0.0125), 68);
  // Pricing by payout costs at least what the same payout costs by stake.
  for (Cents payout : {68, 195, 888, 1000}) {
    // For a payout of 68 the exact stake is 68 * 0.5125 = 34.85. A stake of 34 would pay only 66,
    // so it has to round up to 35.
    Cents stake = stakeForPayout(ContractType::Call, payout, 0.0125);
    EXPECT_GE(payoutForStake(ContractType::Call, stake, 0.0125), payout);
  }
  EXPECT_EQ(formatCents(195), "1.95");
  EXPECT_EQ(formatCents(-100), "-1.00");
  EXPECT_EQ(formatCents(5), "0.05");
  // A whole amount is written without a trailing ".0".
  EXPECT_EQ(centsNumber(1000000).dump(), "10000");
  EXPECT_EQ(centsNumber(1000095).dump(), "10000.95");
}

}  // namespace
}  // namespace nalvor::sim
