// A replay against the same recording streamed live: the simulator on loopback TLS plays it, and
// a desk on the program's real HTTP and WebSocket clients trades it with AUTO-TRADE on. Both run
// in lock step on virtual time (the simulator's market clock stopped and stepped, the desk's on a
// VirtualClock), one moment after the other in the same order, so the same code must give the
// same trades, stakes, halts, pauses and figures.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "broker/broker_client.h"
#include "journal/journal.h"
#include "journal/statistics.h"
#include "loopback_network.h"
#include "platform/clock.h"
#include "platform/net/beast_websocket.h"
#include "platform/net/curl_http_client.h"
#include "platform/net/http_scope.h"
#include "platform/net/tls_profile.h"
#include "recording.h"
#include "replay/replay.h"
#include "replay/replay_desk.h"
#include "sim/simulator.h"
#include "trading/trading_desk.h"

namespace nalvor::replay {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

std::int64_t wallMs(platform::WallTime time) {
  return std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
}

// The real WebSocket client, with a count of the frames it wrote and of those it was handed: the
// lock step waits until the simulator has read as many as were written, and the other way round.
class CountingSockets final : public platform::WebSocketFactory {
 public:
  explicit CountingSockets(platform::WebSocketFactory& inner) : inner_(inner) {}

  std::shared_ptr<platform::WebSocket> open(const std::string& url,
                                            platform::WebSocketHandlers handlers) override {
    handlers.onMessage = [this, onMessage = std::move(handlers.onMessage)](std::string_view text) {
      ++received;
      if (onMessage) onMessage(text);
    };
    return std::make_shared<Counted>(inner_.open(url, std::move(handlers)), sent);
  }

  std::uint64_t sent = 0;
  std::uint64_t received = 0;

 private:
  class Counted final : public platform::WebSocket {
   public:
    Counted(std::shared_ptr<platform::WebSocket> inner, std::uint64_t& sent)
        : inner_(std::move(inner)), sent_(sent) {}
    bool isOpen() const override { return inner_->isOpen(); }
    void send(std::string text) override {
      if (inner_->isOpen()) ++sent_;
      inner_->send(std::move(text));
    }
    void close() override { inner_->close(); }

   private:
    std::shared_ptr<platform::WebSocket> inner_;
    std::uint64_t& sent_;
  };
  platform::WebSocketFactory& inner_;
};

struct LiveRun {
  std::vector<journal::Entry> contracts;
  std::vector<RunEvent> events;
  std::size_t ticks = 0;
  std::vector<sim::LedgerEntry> ledger;
};

// The recording streamed by the simulator to a desk over loopback TLS.
class LiveDesk {
 public:
  explicit LiveDesk(const std::vector<journal::RecordedTick>& ticks)
      : ticks_(ticks),
        sim_(options(ticks)),
        clock_(io_, platform::WallTime(milliseconds(replayStartMs(ticks)))) {
    folder_ = testing::freshFolder("nalvor-live-");
  }
  ~LiveDesk() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  LiveRun run(const TradingSettings& settings) {
    sim_.start();
    std::vector<sim::Tick> market;
    for (const auto& tick : ticks_) market.push_back({tick.epoch, tick.quote});
    sim_.playRecorded(ticks_.front().symbol, market);

    auto tls = std::make_shared<net::TlsClientProfile>(sim_.caPem());
    net::CurlHttpClient http(io_, tls, net::HttpScope({{"127.0.0.1", sim_.port()}}),
                             std::filesystem::path(), "app://main");
    net::BeastWebSocketFactory beast(io_, tls, "app://main");
    CountingSockets sockets(beast);
    sockets_ = &sockets;

    auto journal = std::make_shared<journal::Journal>(folder_ / journal::Journal::kFileName);
    trading::StatusLine status;
    RunEvents events(status, clock_);
    LiveRun live;
    {
      trading::TradingDesk desk(clock_, io_.get_executor(), status, [&] { events.changed(); },
                                {.journal = journal});
      events.watch(desk);
      applySettings(desk, settings, ticks_.front().symbol);
      auto client = broker::BrokerClient::create(
          {clock_, http, sockets, sim_.restBase(), [] { return 0.5; }}, "replay", "1");
      auto connection = support::connectWithin(io_, client, "demo", nullptr, 20s);
      EXPECT_TRUE(connection.connected) << connection.failure;
      desk.attachClient(client);
      desk.setAutoTrade(true);
      quiesce();

      const std::size_t total = ticks_.size();
      while (played() < total) {
        if (!desk.state().autoTrade && !desk.state().tradeInFlight && openContracts() == 0) break;
        const std::int64_t now = wallMs(clock_.wallNow());
        std::int64_t next = 0;
        sim_.run([&](sim::Exchange& exchange) { next = exchange.nextEventMs(); });
        if (auto due = clock_.nextDue()) {
          next = std::min(
              next, now + std::chrono::duration_cast<milliseconds>(*due - clock_.now()).count());
        }
        next = std::max(next, now);
        sim_.run([&](sim::Exchange& exchange) { exchange.advanceBefore(next); });
        quiesce();
        clock_.advance(milliseconds(next - now));
        quiesce();
        sim_.run([&](sim::Exchange& exchange) { exchange.advanceTo(next); });
        quiesce();
      }
      live.ticks = played();
      live.contracts = journal->entries(client->accountId());
      live.events = events.take();
      live.ledger = sim_.ledger();
      client->close();
      quiesce();
    }
    sim_.stop();
    return live;
  }

 private:
  static sim::SimulatorOptions options(const std::vector<journal::RecordedTick>& ticks) {
    sim::SimulatorOptions options;
    options.exchange = replayExchange(ticks);
    // The broker's whole stream: an update at every tick while a contract runs.
    options.exchange.runningUpdates = true;
    options.startMs = options.exchange.startMs;
    options.paused = true;
    return options;
  }

  std::size_t played() {
    std::size_t count = 0;
    sim_.run([&](sim::Exchange& exchange) { count = exchange.recordedTicksPlayed(); });
    return count;
  }
  std::size_t openContracts() {
    std::size_t count = 0;
    sim_.run([&](sim::Exchange& exchange) { count = exchange.openContracts(); });
    return count;
  }

  // Runs the desk's loop until every frame either side wrote has been read by the other and the
  // loop has nothing ready, twice in a row.
  void quiesce() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int quiet = 0; quiet < 2;) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the desk and the simulator never settled");
      }
      io_.restart();
      std::size_t ran = io_.poll();
      clock_.settle();
      std::uint64_t read = 0;
      sim_.run([&](sim::Exchange& exchange) { read = exchange.clientFrames().size(); });
      bool balanced = sockets_->sent == read && sockets_->received == sim_.framesSent();
      if (balanced && ran == 0) {
        ++quiet;
        continue;
      }
      quiet = 0;
      if (!balanced) {
        io_.restart();
        io_.run_for(1ms);
      }
    }
  }

  const std::vector<journal::RecordedTick>& ticks_;
  sim::Simulator sim_;
  boost::asio::io_context io_;
  platform::VirtualClock clock_;
  CountingSockets* sockets_ = nullptr;
  std::filesystem::path folder_;
};

struct Case {
  const char* name;
  TradingSettings settings;
  std::uint64_t seed;
};

Case martingaleWithPauses() {
  TradingSettings s;
  s.risk.useMartingale = true;
  s.risk.maxConsecutiveLosses = 3;
  s.money.pauseAfterLossesOn = true;
  s.money.pauseAfterLosses = 2;
  s.money.pauseMinutes = 1;
  return {"martingale, a pause after 2 losses, halted after 3", s, 20};
}

Case dailyLossLimit() {
  TradingSettings s;
  s.contractType = "PUT";
  s.stake = 0.5;
  s.risk.dailyLossLimit = 6;
  s.risk.maxConsecutiveLosses = 50;
  return {"fall, halted by the daily loss limit", s, 15};
}

TEST(ReplayAgainstTheSimulator, GivesTheTradesHaltsAndFiguresOfTheSameTicksStreamedLive) {
  for (const auto& c : {martingaleWithPauses(), dailyLossLimit()}) {
    SCOPED_TRACE(c.name);
    const auto ticks = testing::recording(600, c.seed);
    RunControl control;
    const auto replayed = replayTicks(c.settings, ticks, control);
    LiveDesk desk(ticks);
    const auto live = desk.run(c.settings);

    // The settings and ticks were chosen for a halt after many trades, and the first for pauses
    // on the way.
    ASSERT_FALSE(replayed.events.empty());
    EXPECT_EQ(replayed.events.back().kind, RunEvent::Kind::Halt);
    ASSERT_GE(replayed.contracts.size(), 20u);

    EXPECT_EQ(replayed.ticks, live.ticks);
    ASSERT_EQ(replayed.contracts.size(), live.contracts.size());
    for (std::size_t i = 0; i < live.contracts.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& r = replayed.contracts[i];
      const auto& l = live.contracts[i];
      EXPECT_EQ(r.contract.contractId, l.contract.contractId);
      EXPECT_EQ(r.contract.contractType, l.contract.contractType);
      EXPECT_EQ(r.contract.digit, l.contract.digit);
      EXPECT_EQ(r.contract.stake, l.contract.stake);
      EXPECT_EQ(r.contract.buyPrice, l.contract.buyPrice);
      EXPECT_EQ(r.contract.boughtAt, l.contract.boughtAt);
      EXPECT_EQ(r.contract.origin, l.contract.origin);
      ASSERT_EQ(r.settlement.has_value(), l.settlement.has_value());
      if (!l.settlement) continue;
      EXPECT_EQ(r.settlement->status, l.settlement->status);
      EXPECT_EQ(r.settlement->profit, l.settlement->profit);
      EXPECT_EQ(r.settlement->payout, l.settlement->payout);
      EXPECT_EQ(r.settlement->settledAt, l.settlement->settledAt);
    }
    // The live contracts entered and ended on the recorded ticks after their purchase: the
    // replay's, bought at the same moments with the same results, did the same.
    ASSERT_EQ(live.ledger.size(), live.contracts.size());
    for (const auto& entry : live.ledger) {
      if (entry.status == "open") continue;
      auto first = std::find_if(ticks.begin(), ticks.end(),
                                [&](const auto& tick) { return tick.epoch > entry.purchaseEpoch; });
      ASSERT_GE(std::distance(first, ticks.end()), 6);
      ASSERT_TRUE(entry.entry && entry.exit);
      EXPECT_EQ(entry.entry->epoch, first->epoch);
      EXPECT_EQ(entry.entry->quote, first->quote);
      EXPECT_EQ(entry.exit->epoch, (first + 5)->epoch);
      EXPECT_EQ(entry.exit->quote, (first + 5)->quote);
    }
    EXPECT_EQ(replayed.events, live.events);
    EXPECT_EQ(replayed.statistics, journal::statisticsOf(live.contracts));
  }
}

}  // namespace
}  // namespace nalvor::replay
