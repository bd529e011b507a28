#include "journal/tick_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "journal_fixture.h"
#include "platform/error.h"
#include "private_files.h"

namespace nalvor::journal {

void PrintTo(const RecordedTick& t, std::ostream* out) {
  *out << t.symbol << "@" << t.epoch << "=" << t.quote << "/" << t.pipSize;
}
void PrintTo(const TickGap& g, std::ostream* out) {
  *out << g.symbol << " gap " << g.fromEpoch << ".." << g.toEpoch;
}
void PrintTo(const RecordedDay& d, std::ostream* out) {
  *out << d.symbol << " day " << d.startEpoch << ": " << d.ticks << " ticks, " << d.gaps << " gaps";
}

namespace {

using testing::TempFolder;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kMidnight = 1797206400;  // 2026-12-14T00:00:00Z

RecordedTick tick(std::int64_t epoch, double quote = 1234.56, const std::string& symbol = "R_100",
                  int pipSize = 2) {
  return {symbol, epoch, quote, pipSize};
}

class TickFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder.path() / "data" / TickStore::kFileName; }
  TempFolder folder;
};

TEST_F(TickFile, GivesBackEveryQuoteExactlyAcrossAReopen) {
  const std::vector<RecordedTick> stored = {
      tick(kMidnight + 1, 1234.56),
      tick(kMidnight + 2, 1234.5),     // fewer decimals than the pip size
      tick(kMidnight + 3, 0.1 + 0.2),  // more decimals than the pip size: kept as it came
      tick(kMidnight + 4, -17.25),     //
      tick(kMidnight + 5, 987654321, "R_100", 0),
      tick(kMidnight + 6, 6543.219, "R_100", 3),
      tick(kMidnight + 7, 1.5, "R_100", 40),  // a pip size beyond any scale
  };
  {
    TickStore store(file());
    store.record(stored);
    store.record({tick(kMidnight + 1, 50, "R_50")});
  }
  TickStore store(file());
  EXPECT_EQ(store.ticks("R_100", kMidnight, kMidnight + 10), stored);
  EXPECT_EQ(store.ticks("R_100", kMidnight + 2, kMidnight + 4),
            (std::vector{stored[1], stored[2]}));  // from <= epoch < to
  EXPECT_EQ(store.ticks("R_50", 0, kMidnight * 2), std::vector{tick(kMidnight + 1, 50, "R_50")});
  EXPECT_TRUE(store.ticks("R_25", 0, kMidnight * 2).empty());
}

TEST_F(TickFile, IsItsOwnersAlone) {
  NALVOR_SKIP_WITHOUT_ACCESS_LISTS();
  { TickStore store(file()); }
  EXPECT_TRUE(nalvor::test_support::isPrivate(file()));
}

TEST_F(TickFile, KeepsTheFirstOfTicksOfTheSameSymbolAndSecond) {
  TickStore store(file());
  store.record({tick(kMidnight + 1, 10), tick(kMidnight + 2, 20)});
  store.record({tick(kMidnight + 2, 99), tick(kMidnight + 3, 30), tick(kMidnight + 3, 98)});
  EXPECT_EQ(
      store.ticks("R_100", 0, kMidnight + kDay),
      (std::vector{tick(kMidnight + 1, 10), tick(kMidnight + 2, 20), tick(kMidnight + 3, 30)}));
}

TEST_F(TickFile, RecordsAGapFromTheLastStoredTickOfTheSymbolToTheFirstAfterIt) {
  TickStore store(file());
  store.record({tick(kMidnight + 10), tick(kMidnight + 11)}, /*firstAfterGap=*/true);
  EXPECT_TRUE(store.gaps("R_100", 0, kMidnight + kDay).empty()) << "nothing stored before it";

  store.record({tick(kMidnight + 12)});  // the stream goes on: no gap
  store.record({tick(kMidnight + 40), tick(kMidnight + 41)}, true);
  store.record({tick(kMidnight + 41)}, true);  // already stored: it ends no gap
  store.record({tick(kMidnight + 50, 7, "R_50")}, true);
  store.record({tick(kMidnight + 60, 7, "R_50")}, true);

  EXPECT_EQ(store.gaps("R_100", 0, kMidnight + kDay),
            (std::vector<TickGap>{{"R_100", kMidnight + 12, kMidnight + 40}}));
  EXPECT_EQ(store.gaps("R_50", 0, kMidnight + kDay),
            (std::vector<TickGap>{{"R_50", kMidnight + 50, kMidnight + 60}}));
  // A gap is found by any part of it.
  EXPECT_EQ(store.gaps("R_100", kMidnight + 20, kMidnight + 21).size(), 1u);
  EXPECT_TRUE(store.gaps("R_100", kMidnight + 40, kMidnight + 50).empty());
}

TEST_F(TickFile, GroupsTicksAndGapsByLocalDay) {
  TickStore store(file());
  const std::int64_t localMidnight = kMidnight + kDay - 3600;  // 23:00 UTC is midnight at UTC+1
  store.record({tick(localMidnight - 2), tick(localMidnight - 1)});
  store.record({tick(localMidnight + 5), tick(localMidnight + 6), tick(localMidnight + 7)}, true);
  store.record({tick(localMidnight + 5, 3, "1HZ10V")});

  EXPECT_EQ(store.days(3600), (std::vector<RecordedDay>{{"1HZ10V", localMidnight, 1, 0},
                                                        {"R_100", localMidnight, 3, 1},
                                                        {"R_100", localMidnight - kDay, 2, 1}}))
      << "the gap across midnight counts on both days";
  // In UTC all of it is one day.
  EXPECT_EQ(store.days(0),
            (std::vector<RecordedDay>{{"1HZ10V", kMidnight, 1, 0}, {"R_100", kMidnight, 5, 1}}));
  // West of Greenwich: 23:00 UTC is 18:00 at UTC-5.
  EXPECT_EQ(store.days(-5 * 3600).front().startEpoch, kMidnight + 5 * 3600);
  // An offset off the quarter hours counts the ticks themselves: 22:59:59 UTC is 00:00:00 at
  // UTC+1:00:01.
  EXPECT_EQ(store.days(3601),
            (std::vector<RecordedDay>{{"1HZ10V", localMidnight - 1, 1, 0},
                                      {"R_100", localMidnight - 1, 4, 1},
                                      {"R_100", localMidnight - 1 - kDay, 1, 0}}));
}

TEST_F(TickFile, PrunesWhatIsOlderThanTheRetention) {
  TickStore store(file());
  const std::int64_t now = kMidnight + 40 * kDay + 450;  // within a quarter hour
  const std::int64_t cutoff = now - 30 * kDay;
  store.record({tick(cutoff - 100), tick(cutoff - 1)});
  store.record({tick(cutoff), tick(cutoff + 1)});
  store.record({tick(cutoff - 50, 5, "R_50")});
  store.record({tick(cutoff + 50, 5, "R_50")}, true);  // a gap that ends inside the retention

  store.prune(now, 30);
  EXPECT_EQ(store.ticks("R_100", 0, now), (std::vector{tick(cutoff), tick(cutoff + 1)}));
  EXPECT_EQ(store.ticks("R_50", 0, now), std::vector{tick(cutoff + 50, 5, "R_50")});
  EXPECT_EQ(store.gaps("R_50", 0, now).size(), 1u);
  EXPECT_EQ(store.days(0), (std::vector<RecordedDay>{{"R_100", kMidnight + 10 * kDay, 2, 0},
                                                     {"R_50", kMidnight + 10 * kDay, 1, 1}}));

  store.prune(now + 40 * kDay, 30);
  EXPECT_TRUE(store.days(0).empty());
  EXPECT_TRUE(store.gaps("R_50", 0, now).empty());
}

TEST_F(TickFile, RollsBackABatchThatFailsMidway) {
  TickStore store(file());
  store.record({tick(kMidnight + 1)});
  // The gap its first tick ends and the ticks before the bad one go with it.
  EXPECT_THROW(store.record({tick(kMidnight + 30), tick(kMidnight + 31),
                             tick(kMidnight + 32, std::numeric_limits<double>::quiet_NaN())},
                            true),
               Error);
  EXPECT_EQ(store.ticks("R_100", 0, kMidnight + kDay), std::vector{tick(kMidnight + 1)});
  EXPECT_TRUE(store.gaps("R_100", 0, kMidnight + kDay).empty());
  // The store goes on working.
  store.record({tick(kMidnight + 30)}, true);
  EXPECT_EQ(store.gaps("R_100", 0, kMidnight + kDay).size(), 1u);
}

TEST_F(TickFile, ThrowsWhenTheFileCannotBeOpened) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  EXPECT_THROW(TickStore{file()}, Error);
}

}  // namespace
}  // namespace nalvor::journal
