// The ticks of the followed symbol, kept for replays: batched by a timer on the core's clock,
// flushed at close, gaps at each first tick, pruned by the retention; and the retention setting.
#include "ui/tick_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../journal/journal_fixture.h"
#include "screen_fixture.h"

namespace nalvor::ui {
namespace {

using namespace std::chrono_literals;
using journal::RecordedTick;
using journal::TickGap;
using journal::TickStore;

constexpr std::int64_t kDay = 86400;

class Recording : public ::testing::Test {
 protected:
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch())
        .count();
  }
  broker::FollowedTick tick(std::int64_t epoch, bool first = false, double quote = 1234.5) {
    return {.symbol = "R_100", .quote = quote, .epoch = epoch, .pipSize = 2, .first = first};
  }
  std::vector<RecordedTick> stored() { return store->ticks("R_100", 0, now() + kDay); }
  std::vector<TickGap> gaps() { return store->gaps("R_100", 0, now() + kDay); }

  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  journal::testing::TempFolder folder;
  std::shared_ptr<TickStore> store =
      std::make_shared<TickStore>(folder.path() / TickStore::kFileName);
};

TEST_F(Recording, WritesOneBatchASecondAfterTheFirstTickAndWhatIsLeftAtClose) {
  auto recorder = std::make_unique<TickRecorder>(clock, store, 30);
  const auto t = now();
  recorder->take(tick(t, true));
  clock.advance(500ms);
  recorder->take(tick(t + 1));
  clock.advance(499ms);
  EXPECT_TRUE(stored().empty()) << "nothing is written before the second is up";
  EXPECT_EQ(recorder->buffered(), 2u);
  clock.advance(1ms);
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(recorder->buffered(), 0u);

  // The next batch waits a second from its own first tick.
  clock.advance(5s);
  recorder->take(tick(t + 7));
  clock.advance(999ms);
  EXPECT_EQ(stored().size(), 2u);
  recorder->take(tick(t + 8));
  recorder.reset();
  EXPECT_EQ(stored().size(), 4u) << "closing writes what is buffered";
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(Recording, AFullBufferIsWrittenAtOnce) {
  TickRecorder recorder(clock, store, 30);
  for (std::size_t i = 0; i + 1 < TickRecorder::kBatchTicks; ++i) recorder.take(tick(now() + i));
  EXPECT_TRUE(stored().empty());
  recorder.take(tick(now() + TickRecorder::kBatchTicks));
  EXPECT_EQ(stored().size(), TickRecorder::kBatchTicks);
  EXPECT_EQ(clock.pendingTimers(), 1u) << "only the daily prune is due";
}

TEST_F(Recording, AGapEndsAtTheFirstTickOfARunAndOfEachRenewedStream) {
  const auto t = now();
  store->record({{"R_100", t - 600, 1000, 2}});  // an earlier run's last tick
  TickRecorder recorder(clock, store, 30);
  // The feed does not mark it, but it is this run's first tick of the symbol.
  recorder.take(tick(t));
  recorder.take(tick(t + 1));
  recorder.take(tick(t + 60, true));  // the socket was renewed
  recorder.take(tick(t + 61));
  recorder.take({.symbol = "R_100", .quote = 1, .epoch = std::nullopt});  // no time: not kept
  recorder.flush();
  EXPECT_EQ(stored().size(), 5u);
  EXPECT_EQ(gaps(), (std::vector<TickGap>{{"R_100", t - 600, t}, {"R_100", t + 1, t + 60}}));
}

TEST_F(Recording, ABatchTheStoreRefusesIsDroppedAndTheNextTickEndsAGap) {
  TickRecorder recorder(clock, store, 30);
  const auto t = now();
  recorder.take(tick(t, true));
  recorder.flush();
  recorder.take(tick(t + 1));
  recorder.take(tick(t + 2, false, std::numeric_limits<double>::quiet_NaN()));  // refused
  recorder.flush();
  EXPECT_EQ(stored().size(), 1u);
  recorder.take(tick(t + 3));
  recorder.flush();
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(gaps(), (std::vector<TickGap>{{"R_100", t, t + 3}}));
}

TEST_F(Recording, PrunesByTheRetentionAtStartAndOnceADay) {
  const auto t = now();
  store->record({{"R_100", t - 31 * kDay, 1, 2}, {"R_100", t - 10 * kDay, 2, 2}});
  TickRecorder recorder(clock, store, 30);
  EXPECT_EQ(stored().size(), 1u) << "pruned at start";

  recorder.setRetentionDays(5);
  EXPECT_EQ(stored().size(), 1u) << "a new retention waits for the next prune";
  clock.advance(TickRecorder::kPrunePeriod - 1ms);
  EXPECT_EQ(stored().size(), 1u);
  clock.advance(1ms);
  EXPECT_TRUE(stored().empty());
}

TEST_F(Recording, WithoutAStoreNothingIsBufferedOrDue) {
  TickRecorder recorder(clock, nullptr, 30);
  recorder.take(tick(now(), true));
  EXPECT_EQ(recorder.buffered(), 0u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The screen records the followed symbol's stream and keeps the retention among its settings.
class ScreenRecording : public testing::ScreenFixture {
 protected:
  std::unique_ptr<TerminalScreen> screenWithStore() {
    auto withStore = services();
    withStore.tickStore = store;
    return std::make_unique<TerminalScreen>(std::move(withStore));
  }

  journal::testing::TempFolder folder;
  std::shared_ptr<TickStore> store =
      std::make_shared<TickStore>(folder.path() / TickStore::kFileName);
};

TEST_F(ScreenRecording, KeepsTheStreamOfTheFollowedSymbol) {
  screen = screenWithStore();
  clock.settle();
  connect();
  reply(sent("balance")[0], {{"msg_type", "balance"}, {"balance", {{"balance", 5}}}});
  const auto request = sent("ticks")[0];
  for (int i = 0; i < 3; ++i) {
    reply(request, {{"msg_type", "tick"},
                    {"subscription", {{"id", "s1"}}},
                    {"tick",
                     {{"id", "s1"},
                      {"quote", 1419.5 + i},
                      {"epoch", 2000 + i},
                      {"pip_size", 3},
                      {"symbol", "R_100"}}}});
  }
  EXPECT_TRUE(store->ticks("R_100", 0, 3000).empty());
  clock.advance(1s);
  EXPECT_EQ(
      store->ticks("R_100", 0, 3000),
      (std::vector<RecordedTick>{
          {"R_100", 2000, 1419.5, 3}, {"R_100", 2001, 1420.5, 3}, {"R_100", 2002, 1421.5, 3}}));
  reply(request, {{"msg_type", "tick"},
                  {"subscription", {{"id", "s1"}}},
                  {"tick", {{"id", "s1"}, {"quote", 1418}, {"epoch", 2003}, {"symbol", "R_100"}}}});
  screen.reset();
  EXPECT_EQ(store->ticks("R_100", 2003, 3000),
            (std::vector<RecordedTick>{{"R_100", 2003, 1418, 3}}))
      << "written when the screen closes, with the pip size the symbol last gave";
}

TEST_F(ScreenRecording, TheRetentionIsAWholeNumberOfDaysKeptForTheNextRun) {
  screen = makeScreen();
  EXPECT_EQ(model()["replay"]["tickRetentionDays"], TickStore::kDefaultRetentionDays);
  for (const char* refused : {"0", "366", "-3", "12.5", "ten", "", "7x"}) {
    type("tickRetentionDays", refused);
    EXPECT_EQ(model()["replay"]["tickRetentionDays"], 30) << refused;
  }
  EXPECT_FALSE(screen->setTickRetentionDays(0));
  EXPECT_FALSE(settings.values.contains(TerminalScreen::kTickRetentionKey));

  type("tickRetentionDays", " 365 ");
  EXPECT_EQ(model()["replay"]["tickRetentionDays"], 365);
  EXPECT_TRUE(screen->setTickRetentionDays(1));
  EXPECT_EQ(settings.values[TerminalScreen::kTickRetentionKey], "1");

  screen = makeScreen();
  EXPECT_EQ(model()["replay"]["tickRetentionDays"], 1) << "read back at the next start";
  settings.values[TerminalScreen::kTickRetentionKey] = "999";
  screen = makeScreen();
  EXPECT_EQ(model()["replay"]["tickRetentionDays"], 30) << "a stored value out of range";
}

}  // namespace
}  // namespace nalvor::ui
