/*
 * Feeds hand-made ledgers and journal rows to auditJournal and checks its counts and problem
 * lines, with no database or broker involved. The expected profit is the sell price less the
 * stake, so a win sold at 1.95 on a stake of 1 must show 0.95.
 */
#include "ledger_audit.h"

#include <gtest/gtest.h>

namespace nalvor::crash {
namespace {

const std::string kDemo = "DOT90004580";

JournalRow settled(std::string id, std::string status, double profit, double stake = 1) {
  return {kDemo, std::move(id), stake, std::move(status), profit};
}

TEST(LedgerAudit, AJournalThatHoldsEverySoldContractOnceWithItsResultPasses) {
  // Contract 20 sold for 0 on a stake of 2, hence the profit of -2 in its row.
  Ledger ledger = {{"10", {kDemo, 1, "won", 1.95}}, {"20", {kDemo, 2, "lost", 0}}};
  auto audit =
      auditJournal(ledger, ledger, {settled("10", "won", 0.95), settled("20", "lost", -2, 2)});
  EXPECT_EQ(audit.lost + audit.doubled + audit.phantom + audit.wrong, 0);
  EXPECT_TRUE(audit.problems.empty());
}

// Each fault the harness exists to find is counted where it belongs, and named.
TEST(LedgerAudit, EachFaultIsCountedUnderItsOwnHeading) {
  const Ledger ledger = {{"10", {kDemo, 1, "won", 1.95}},
                         {"20", {kDemo, 1, "lost", 0}},
                         {"30", {"ROT90004581", 1, "won", 1.95}},
                         {"40", {kDemo, 1, "won", 1.95}},
                         {"50", {kDemo, 1, "lost", 0}}};
  Ledger sold = ledger;
  sold.erase("30");
  const std::vector<JournalRow> rows = {
      settled("10", "won", 0.95),
      settled("10", "won", 0.95),          // the same contract once more (a text id, say)
      settled("30", "won", 0.95),          // sold, but to another account
      settled("99", "lost", -1),           // never sold at all
      settled("40", "lost", -1),           // the broker says won
      {kDemo, "50", 1, std::nullopt, {}},  // never settled
  };
  auto audit = auditJournal(sold, ledger, rows);
  EXPECT_EQ(audit.lost, 1);  // 20
  // Two rows for contract 10 make one extra; the first agrees with the broker.
  EXPECT_EQ(audit.doubled, 1);
  // 30 and 99.
  EXPECT_EQ(audit.phantom, 2);
  // 40 and 50. The status is compared first, so 40 counts once although its profit differs too.
  EXPECT_EQ(audit.wrong, 2);
  // One lost, two phantom and two wrong; a doubled row is counted but adds no line.
  EXPECT_EQ(audit.problems.size(), 5u);
}

TEST(LedgerAudit, AProfitOrStakeOffByMoreThanHalfACentIsWrong) {
  const Ledger ledger = {{"10", {kDemo, 1, "won", 1.95}}};
  // Off by 0.001, within the tolerance of 0.005; the 0.94 below is off by 0.01.
  EXPECT_EQ(auditJournal(ledger, ledger, {settled("10", "won", 0.951)}).wrong, 0);
  EXPECT_EQ(auditJournal(ledger, ledger, {settled("10", "won", 0.94)}).wrong, 1);
  EXPECT_EQ(auditJournal(ledger, ledger, {settled("10", "won", 0.95, 1.5)}).wrong, 1);
  JournalRow noProfit = settled("10", "won", 0);
  // A settled row without a profit is wrong even when status and stake agree.
  noProfit.profit.reset();
  EXPECT_EQ(auditJournal(ledger, ledger, {noProfit}).wrong, 1);
}

}  // namespace
}  // namespace nalvor::crash
