#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker_client.h"
#include "journal/tick_store.h"
#include "platform/clock.h"
#include "replay/replay.h"
#include "trading/trading_day.h"
#include "trading/trading_state.h"
#include "ui/background_run.h"
#include "ui/field_reading.h"
#include "ui/replay_panel.h"

namespace nalvor::ui {

// The engines a replay and a simulation run through: the terminal's own unless a test gives others.
struct ReplayEngines {
  std::function<replay::ReplayResult(const replay::TradingSettings&,
                                     const std::vector<journal::RecordedTick>&,
                                     replay::RunControl&)>
      replay = replay::replayTicks;
  std::function<replay::OddsResult(const replay::TradingSettings&, const replay::OddsOptions&,
                                   replay::RunControl&)>
      simulate = replay::simulateSessions;
};

struct ReplayServices {
  boost::asio::any_io_executor executor;
  platform::Clock& clock;
  std::function<void()> changed;
  // Writes the terminal's status line.
  std::function<void(std::string)> showStatus;
  // The recorded ticks; none when the store could not be opened.
  std::shared_ptr<journal::TickStore> ticks;
  // Where exports go: the folder of the journal's export.
  std::filesystem::path documents;
  ReplayEngines engines;
  trading::LocalZone zone = trading::systemZone();
};

// The settings a replay or a simulation trades with, as the desk holds them now, on `symbol`.
replay::TradingSettings tradingSettingsOf(const trading::TradingState& trading,
                                          const std::string& symbol);

// The core's side of the "Replay" view: it reads the chosen period's ticks (recorded, or the
// broker's tick history through the connected client), runs replays and simulations of the desk's
// settings on a thread of its own, one at a time, shows their progress and results, and exports a
// replay as CSV. It reads the desk's settings and never writes the desk, the journal or its
// figures: a replay's contracts are kept apart from the real ones. Lives on the core's event loop.
class ReplayDesk {
 public:
  // The progress bar moves this often while a run is under way.
  static constexpr platform::Millis kProgressEvery{100};
  // The real account's question waits on these: fewer sessions than the view's, to be quick.
  static constexpr int kQuestionSessions = 2000;
  static constexpr int kQuestionMinutes = 60;

  explicit ReplayDesk(ReplayServices services);
  ~ReplayDesk();

  const ReplayPanel& panel() const { return panel_; }

  // The view opened: the recorded days are read again.
  void open();
  // The view's intents; each returns false for a field or button that is not the view's.
  bool edit(const std::string& field, const std::string& text, bool partial);
  bool choose(const std::string& field, const std::string& value,
              const trading::TradingState& trading);
  bool press(const std::string& button, const trading::TradingState& trading,
             const std::shared_ptr<broker::BrokerClient>& client);

  // The real account's question opened for these settings: its line of odds is estimated.
  void estimateForQuestion(const trading::TradingState& trading);
  // The question closed: an estimate still under way is dropped.
  void questionClosed();

 private:
  void readDays();
  void runReplay(const trading::TradingState& trading,
                 const std::shared_ptr<broker::BrokerClient>& client);
  void startReplay(replay::TradingSettings settings, std::vector<journal::RecordedTick> ticks,
                   std::string title);
  boost::asio::awaitable<void> fetchAndReplay(std::shared_ptr<broker::BrokerClient> client,
                                              replay::TradingSettings settings);
  void runOdds(const trading::TradingState& trading);
  void cancel();
  void exportCsv();
  void followProgress();
  const std::string& symbolOr(const trading::TradingState& trading) const;
  std::string dayText(std::int64_t startEpoch) const;
  void changed();

  ReplayServices services_;
  ReplayPanel panel_;
  BackgroundRun run_;
  BackgroundRun questionRun_;
  platform::Timer progressTimer_;
  // Moved on by each fetch, so that a cancelled one's answer is not replayed.
  std::uint64_t fetches_ = 0;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nalvor::ui
