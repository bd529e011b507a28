// The desk's side of the journal on its own: what it returns when a write fails, and how it
// comes back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/io_context.hpp>

#include "../journal/journal_fixture.h"
#include "trading/desk_journal.h"

namespace nalvor::trading {
namespace {

using journal::Journal;
namespace fixture = journal::testing;

// A write that fails marks the journal unavailable and says why; the contract still counts. The
// next write that succeeds makes it available again, with the session's figures read whole.
TEST(DeskJournal, AFailedWriteIsReportedAndTheNextGoodWriteCatchesUp) {
  fixture::TempFolder folder;
  const auto file = folder.path() / Journal::kFileName;
  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  DeskJournal desk{clock, {std::make_shared<Journal>(file), ""}};
  const auto first = fixture::contract(1, 1, 0);
  ASSERT_EQ(desk.openSession(first.accountId), std::nullopt);
  ASSERT_EQ(desk.recordBought(first), std::nullopt);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(platform::utf8Path(file).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto settled = desk.recordSettled(first, fixture::result("lost", 1, -1, 5));
  auto bought = desk.recordBought(fixture::contract(2, 3, 6));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_TRUE(settled.counts);
  ASSERT_TRUE(settled.failure);
  EXPECT_EQ(settled.failure->rfind("Journal unavailable: ", 0), 0u) << *settled.failure;
  EXPECT_TRUE(bought);
  EXPECT_FALSE(desk.available());

  // Written while the file was free again; the figures are the journal's, the failed
  // settlement not among them.
  auto third = fixture::contract(3, 2, 7);
  ASSERT_EQ(desk.recordBought(third), std::nullopt);
  EXPECT_TRUE(desk.available());
  ASSERT_FALSE(desk.recordSettled(third, fixture::result("won", 2, 1.9, 8)).failure);
  EXPECT_EQ(desk.statistics(),
            journal::statisticsOf(Journal(file).sessionEntries(first.accountId)));
  EXPECT_EQ(desk.statistics().contracts, 1);
  EXPECT_EQ(desk.statistics().won, 1);
}

}  // namespace
}  // namespace nalvor::trading
