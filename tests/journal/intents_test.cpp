// Buys written ahead of their sending: what an intent keeps, and how it ends — with the contract it
// bought, written together with that contract, or as not bought.
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "journal_fixture.h"

namespace nalvor::journal {
namespace {

using namespace testing;

class Intents : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder.path() / Journal::kFileName; }
  TempFolder folder;
};

TEST_F(Intents, APendingIntentKeepsWhatWasSentAcrossAReopen) {
  auto sent = contract(Json(), 2.5, 0, Origin::Automatic);
  sent.contractType = "DIGITMATCH";
  sent.digit = 7;
  sent.buyPrice = 2.49;
  std::int64_t id = 0;
  {
    Journal journal(file());
    id = journal.recordIntent(sent, at(3));
  }
  EXPECT_EQ(intentRows(file()), (std::vector<IntentRow>{{id, "", ""}}));
  Journal journal(file());
  auto pending = journal.takeOverPendingIntents("VRTC100");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, id);
  EXPECT_EQ(pending[0].sentAt, at(3));
  const auto& c = pending[0].contract;
  EXPECT_EQ(c.accountType, "demo");
  EXPECT_EQ(c.contractType, "DIGITMATCH");
  EXPECT_EQ(c.symbol, "R_100");
  EXPECT_EQ(c.digit, 7);
  EXPECT_EQ(c.stake, 2.5);
  EXPECT_EQ(c.buyPrice, 2.49);
  EXPECT_EQ(c.origin, Origin::Automatic);
  EXPECT_EQ(c.intent, id) << "a contract adopted for it closes it";
}

// The contract and its intent's outcome are one write; an outcome, once known, stays.
TEST_F(Intents, EachIntentEndsOnceBoughtWithItsContractOrNotBought) {
  Journal journal(file());
  auto bought = contract(1001, 1, 0);
  bought.intent = journal.recordIntent(bought, at(0));
  auto refused = contract(Json(), 1, 1);
  auto refusedId = journal.recordIntent(refused, at(1));
  auto settledUnseen = contract("S-9", 1, 2);
  settledUnseen.intent = journal.recordIntent(settledUnseen, at(2));

  journal.recordBought(bought);
  journal.recordNotBought(refusedId, at(2));
  // A contract whose purchase never reached the journal is recorded whole when it settles.
  journal.recordSettled(settledUnseen, result("won", 1, 0.95, 9));
  journal.recordNotBought(*bought.intent, at(10));
  auto late = contract(1002, 1, 11);
  late.intent = refusedId;
  journal.recordBought(late);

  EXPECT_EQ(intentRows(file()),
            (std::vector<IntentRow>{{*bought.intent, "bought", "1001"},
                                    {refusedId, "not bought", ""},
                                    {*settledUnseen.intent, "bought", "\"S-9\""}}));
  EXPECT_TRUE(journal.takeOverPendingIntents("VRTC100").empty());
  EXPECT_EQ(journal.entries("VRTC100").size(), 3u);
}

}  // namespace
}  // namespace nalvor::journal
