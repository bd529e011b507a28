/*
 * Turns the view's edits, choices and button presses into replays and simulations, and keeps their
 * outcome in one panel the view reads. A replay's ticks come from the store at once or from the
 * broker through a coroutine, and both ways meet in startReplay, which hands the engine and its
 * inputs to a background run. The panel's running state is the gate: a run begins only from None,
 * and a run's completion or a cancelled fetch sets it back. The estimate for the real account's
 * question has a background run of its own and passes that gate by.
 */
#include "ui/replay_desk.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/async.h"
#include "platform/log.h"
#include "platform/system.h"

namespace nalvor::ui {
namespace {

constexpr std::int64_t kDaySeconds = 24 * 60 * 60;
// Must match the prefix ReplayPanel::periodFor writes, since its answer comes back through dayOf.
constexpr const char* kDayPrefix = "day:";
// Beyond these a simulation would keep the trader waiting for minutes.
constexpr double kMostSessions = 1'000'000;
// One week, 10,080 minutes. Like the session cap it is applied as a run starts and leaves the
// field's own value alone.
constexpr double kLongestSessionMinutes = 7 * 24 * 60;

// Reads "day:86400" as 86400. Another prefix, or a rest that wholeReading rejects, gives none, so
// choose also uses this to check what the page sends.
std::optional<std::int64_t> dayOf(const std::string& period) {
  if (!period.starts_with(kDayPrefix)) return std::nullopt;
  auto epoch = wholeReading(std::string_view(period).substr(std::string_view(kDayPrefix).size()));
  if (!epoch) return std::nullopt;
  return *epoch;
}

}  // namespace

replay::TradingSettings tradingSettingsOf(const trading::TradingState& trading,
                                          const std::string& symbol) {
  return {.symbol = symbol,
          .contractType = trading.contractType,
          .digit = trading.digit,
          .stake = trading.stake,
          .risk = trading.riskConfig,
          .money = trading.money};
}

// The later members are built from services_, not from the parameter it was moved out of, which
// relies on services_ being declared first in the class.
ReplayDesk::ReplayDesk(ReplayServices services)
    : services_(std::move(services)),
      run_(services_.executor),
      questionRun_(services_.executor),
      progressTimer_(services_.clock) {
  // The panel can be read before open has run, so the offset is set here as well.
  panel_.utcOffsetSeconds = services_.zone(services_.clock.wallNow()).count();
}

// Letting go of alive_ is what tells a fetch still suspended that the desk is gone.
ReplayDesk::~ReplayDesk() = default;

void ReplayDesk::changed() {
  if (services_.changed) services_.changed();
}

// Gives a reference into the panel or the desk's state, so choose compares against it before it
// writes panel_.symbol.
const std::string& ReplayDesk::symbolOr(const trading::TradingState& trading) const {
  return panel_.symbol.empty() ? trading.symbol : panel_.symbol;
}

// Gives the change notice itself. The same reading through press leaves that to
// TerminalScreen::handleIntent, which gives one after each intent.
void ReplayDesk::open() {
  readDays();
  changed();
}

void ReplayDesk::readDays() {
  // Read before the days, which depend on it, and again at each opening, because daylight saving
  // may have moved it.
  panel_.utcOffsetSeconds = services_.zone(services_.clock.wallNow()).count();
  if (!services_.ticks) {
    panel_.days.clear();
    return;
  }
  try {
    panel_.days = services_.ticks->days(panel_.utcOffsetSeconds);
  } catch (const std::exception& e) {
    // A list from an earlier opening goes too, so no day is offered that could not be read just
    // now.
    panel_.days.clear();
    panel_.note = std::string("The recorded ticks cannot be read: ") + e.what();
    platform::logWarning(panel_.note);
  }
}

// True means the field belongs here, not that its text was usable. TerminalScreen::edit offers a
// field to the money card only after a false, so a name added here hides the same name there.
bool ReplayDesk::edit(const std::string& field, const std::string& text, bool partial) {
  if (field == "oddsSessions") {
    panel_.sessions.edit(text, partial, Fallback::KeepWhenUnusable, /*whole=*/true, 1);
  } else if (field == "oddsMinutes") {
    panel_.sessionMinutes.edit(text, partial, Fallback::KeepWhenUnusable, /*whole=*/true, 1);
  } else if (field == "oddsSeed") {
    panel_.seed.edit(text, partial, Fallback::KeepWhenUnusable, /*whole=*/true, 0);
  } else {
    return false;
  }
  return true;
}

bool ReplayDesk::choose(const std::string& field, const std::string& value,
                        const trading::TradingState& trading) {
  if (field == "replaySymbol") {
    // Any symbol listed, open or not: a replay trades no market.
    if (trading.symbols.find(value)) {
      // A period chosen for the old symbol may hold no ticks of the new one, so periodFor is left
      // to pick afresh. Choosing the symbol already shown keeps the period.
      if (value != symbolOr(trading)) panel_.period.clear();
      panel_.symbol = value;
    }
  } else if (field == "replayPeriod") {
    // Only the form is checked: a day missing from the list is taken too, and its replay ends with
    // a note if the store has no ticks there.
    if (value == ReplayPanel::kFromBroker || dayOf(value)) panel_.period = value;
  } else {
    return false;
  }
  return true;
}

bool ReplayDesk::press(const std::string& button, const trading::TradingState& trading,
                       const std::shared_ptr<broker::BrokerClient>& client) {
  if (button == "openReplay") {
    readDays();
  } else if (button == "runReplay") {
    runReplay(trading, client);
  } else if (button == "runOdds") {
    runOdds(trading);
  } else if (button == "cancelRun") {
    cancel();
  } else if (button == "exportReplayCsv") {
    exportCsv();
  } else {
    return false;
  }
  return true;
}

// Adding the offset and then reading the sum as UTC gives the local date: at two hours east, the
// midnight at epoch -7200 becomes 0, 1970-01-01, where the bare epoch would read 1969-12-31.
std::string ReplayDesk::dayText(std::int64_t startEpoch) const {
  const std::time_t local = static_cast<std::time_t>(startEpoch + panel_.utcOffsetSeconds);
  const std::tm date = platform::utcParts(local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &date);
  return text;
}

void ReplayDesk::runReplay(const trading::TradingState& trading,
                           const std::shared_ptr<broker::BrokerClient>& client) {
  // Replays and simulations share run_, so either one, or a fetch, blocks both.
  if (panel_.running != ReplayPanel::Run::None) return;
  auto settings = tradingSettingsOf(trading, symbolOr(trading));
  const auto period = panel_.periodFor(settings.symbol);
  if (period == ReplayPanel::kFromBroker) {
    if (!client) {
      panel_.note = "Connect to fetch the ticks from the broker.";
      return;
    }
    // Set before the coroutine is spawned, which drops its answer unless it still finds Fetching.
    panel_.running = ReplayPanel::Run::Fetching;
    panel_.progress = 0;
    panel_.note = "Fetching the ticks from the broker...";
    platform::spawn(
        services_.executor, fetchAndReplay(client, std::move(settings)), [](std::exception_ptr e) {
          platform::logWarning("a tick history for a replay failed: " + platform::messageOf(e));
        });
    return;
  }
  auto day = dayOf(period);
  if (!day) {
    panel_.note = "Choose a recorded day or the broker's ticks.";
    return;
  }
  if (!services_.ticks) {
    panel_.note = "No ticks are recorded: the tick store cannot be opened.";
    return;
  }
  std::vector<journal::RecordedTick> ticks;
  try {
    ticks = services_.ticks->ticks(settings.symbol, *day, *day + kDaySeconds);
  } catch (const std::exception& e) {
    panel_.note = std::string("The recorded ticks cannot be read: ") + e.what();
    platform::logWarning(panel_.note);
    return;
  }
  // startReplay reads the first and last tick, so an empty list has to stop here.
  if (ticks.empty()) {
    panel_.note = "No ticks of " + settings.symbol + " are recorded on " + dayText(*day) + ".";
    return;
  }
  std::string title = settings.symbol + " \u00b7 " + dayText(*day);
  startReplay(std::move(settings), std::move(ticks), std::move(title));
}

// Client and settings are taken by value because they must last across the suspension, after the
// caller has returned.
boost::asio::awaitable<void> ReplayDesk::fetchAndReplay(
    std::shared_ptr<broker::BrokerClient> client, replay::TradingSettings settings) {
  std::weak_ptr<const bool> alive = alive_;
  // The state alone cannot tell two fetches apart: if fetch 1 is cancelled and fetch 2 begun,
  // running is Fetching again when answer 1 arrives, and only 1 against 2 drops it.
  const auto fetch = ++fetches_;
  broker::TickHistory history;
  std::string failure;
  try {
    auto asked = client->fetchTickHistory(settings.symbol, ReplayPanel::kBrokerTicks);
    history = co_await std::move(asked);
  } catch (const std::exception& e) {
    // Kept for later, because the panel may be touched only once the desk is known to be alive.
    failure = e.what();
  }
  // The view gone, or the fetch cancelled meanwhile: nothing to replay.
  if (!alive.lock() || fetch != fetches_ || panel_.running != ReplayPanel::Run::Fetching) co_return;
  // Back to None before going on, so that neither an early return nor a run that does not start
  // leaves the panel fetching.
  panel_.running = ReplayPanel::Run::None;
  if (!failure.empty()) {
    panel_.note = "The broker's tick history could not be read: " + failure;
    changed();
    co_return;
  }
  std::vector<journal::RecordedTick> ticks;
  // Prices and times are paired by index and the shorter list decides: 5000 prices with 4999 times
  // give 4999 ticks.
  const std::size_t count = std::min(history.prices.size(), history.times.size());
  ticks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ticks.push_back(
        {settings.symbol, history.times[i], history.prices[i], history.pipSize.value_or(2)});
  }
  if (ticks.empty()) {
    panel_.note = "The broker sent no ticks of " + settings.symbol + ".";
    changed();
    co_return;
  }
  std::string title =
      settings.symbol + " \u00b7 the broker's last " + std::to_string(count) + " ticks";
  startReplay(std::move(settings), std::move(ticks), std::move(title));
  // No intent is being handled when the answer arrives, so the coroutine has to give the notice
  // itself.
  changed();
}

// The ticks must not be empty and must run from oldest to newest: epochs 100 to 160 give a span of
// 60 seconds. Span, stake and symbol are taken before the moves below empty their sources.
void ReplayDesk::startReplay(replay::TradingSettings settings,
                             std::vector<journal::RecordedTick> ticks, std::string title) {
  const std::chrono::seconds span(ticks.back().epoch - ticks.front().epoch);
  const double stake = settings.stake;
  std::string symbol = settings.symbol;
  // Copied, so that the work on the other thread uses nothing of the desk.
  auto engine = services_.engines.replay;
  std::function<replay::ReplayResult(replay::RunControl&)> work =
      [engine, settings = std::move(settings), ticks = std::move(ticks)](replay::RunControl& c) {
        return engine(settings, ticks, c);
      };
  auto done = [this, symbol = std::move(symbol), title = std::move(title), span, stake](
                  std::optional<replay::ReplayResult> result, std::string failure) {
    panel_.running = ReplayPanel::Run::None;
    progressTimer_.cancel();
    if (!result) {
      panel_.note = "The replay failed: " + failure;
    } else {
      // A cancelled run still brings a result, which replaces the last replay like a finished one.
      // A failure leaves the last replay shown.
      panel_.note = (result->cancelled ? "Replay cancelled after " : "Replayed ") +
                    std::to_string(result->ticks) + " ticks.";
      panel_.replay = ReplayPanel::Replayed{symbol, title, std::move(*result), span, stake};
    }
    changed();
  };
  // The panel changes only once the work is accepted; otherwise it would show a run that no
  // completion ever ends.
  if (!run_.start<replay::ReplayResult>(std::move(work), std::move(done))) return;
  panel_.running = ReplayPanel::Run::Replay;
  panel_.progress = 0;
  panel_.note = "Replaying...";
  followProgress();
}

void ReplayDesk::runOdds(const trading::TradingState& trading) {
  if (panel_.running != ReplayPanel::Run::None) return;
  auto settings = tradingSettingsOf(trading, symbolOr(trading));
  replay::OddsOptions options;
  // Limited while still a double, because converting one too large for an int is undefined:
  // 5,000,000 sessions become 1,000,000.
  options.sessions = static_cast<int>(std::min(panel_.sessions.value, kMostSessions));
  options.sessionMinutes =
      static_cast<int>(std::min(panel_.sessionMinutes.value, kLongestSessionMinutes));
  options.seed = static_cast<std::uint64_t>(panel_.seed.value);
  options.start = services_.clock.wallNow();
  options.zone = services_.zone;
  const double stake = settings.stake;
  auto engine = services_.engines.simulate;
  std::function<replay::OddsResult(replay::RunControl&)> work =
      [engine, settings = std::move(settings), options](replay::RunControl& c) {
        return engine(settings, options, c);
      };
  // Carries the minutes simulated, after the limit, as the field may be edited before the result
  // is in.
  auto done = [this, minutes = options.sessionMinutes, stake](
                  std::optional<replay::OddsResult> result, std::string failure) {
    panel_.running = ReplayPanel::Run::None;
    progressTimer_.cancel();
    if (!result) {
      panel_.note = "The simulation failed: " + failure;
    } else {
      panel_.note = (result->cancelled ? "Simulation cancelled after " : "Simulated ") +
                    std::to_string(result->sessions) + " sessions.";
      panel_.odds = ReplayPanel::Simulated{std::move(*result), minutes, stake};
    }
    changed();
  };
  if (!run_.start<replay::OddsResult>(std::move(work), std::move(done))) return;
  panel_.running = ReplayPanel::Run::Odds;
  panel_.progress = 0;
  panel_.note = "Simulating...";
  followProgress();
}

void ReplayDesk::followProgress() {
  progressTimer_.startRepeating(kProgressEvery, [this] {
    const double now = run_.progress();
    // An unchanged figure gives no notice, so the view is not sent a new model ten times a second
    // for nothing.
    if (now == panel_.progress) return;
    panel_.progress = now;
    changed();
  });
}

// A fetch gives up the gate at once. A run holds it until its completion callback, so no other can
// start in between.
void ReplayDesk::cancel() {
  if (panel_.running == ReplayPanel::Run::Fetching) {
    // The fetch's answer is dropped when it comes.
    panel_.running = ReplayPanel::Run::None;
    panel_.note = "Replay cancelled.";
    return;
  }
  // The run ends at its next step and posts what it has done.
  run_.cancel();
}

// Exports the last replay that gave a result, even if a later one failed or is still under way.
void ReplayDesk::exportCsv() {
  if (!panel_.replay) {
    services_.showStatus("Export failed: no replay to export");
    return;
  }
  const auto& replayed = *panel_.replay;
  try {
    auto file = replay::exportCsv(replayed.result, services_.documents, services_.clock.wallNow());
    services_.showStatus("Exported " + std::to_string(replayed.result.contracts.size()) +
                         " replayed contracts to " + file.string());
  } catch (const std::exception& e) {
    services_.showStatus(std::string("Export failed: ") + e.what());
  }
}

void ReplayDesk::estimateForQuestion(const trading::TradingState& trading) {
  questionRun_.stop();
  // Asked with no odds means the estimate is under way or has failed; a failure is only logged.
  panel_.questionOddsAsked = true;
  panel_.questionOdds.reset();
  replay::OddsOptions options;
  options.sessions = kQuestionSessions;
  options.sessionMinutes = kQuestionMinutes;
  options.start = services_.clock.wallNow();
  options.zone = services_.zone;
  // The desk's own symbol, not the one chosen in the view, because the question is about what
  // AUTO-TRADE would trade.
  auto settings = tradingSettingsOf(trading, trading.symbol);
  const double stake = settings.stake;
  auto engine = services_.engines.simulate;
  std::function<replay::OddsResult(replay::RunControl&)> work =
      [engine, settings = std::move(settings), options](replay::RunControl& c) {
        return engine(settings, options, c);
      };
  questionRun_.start<replay::OddsResult>(
      std::move(work),
      [this, stake](std::optional<replay::OddsResult> result, std::string failure) {
        if (!result) {
          platform::logWarning("the odds for the real account's question failed: " + failure);
          return;
        }
        panel_.questionOdds = ReplayPanel::Simulated{std::move(*result), kQuestionMinutes, stake};
        changed();
      });
}

// TerminalScreen calls this on a yes, a no and each switching off, so it must also do for a
// question that was never opened.
void ReplayDesk::questionClosed() {
  questionRun_.stop();
  panel_.questionOddsAsked = false;
  panel_.questionOdds.reset();
}

}  // namespace nalvor::ui
