#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/tick_store.h"
#include "replay/replay.h"
#include "ui/field_reading.h"

namespace nalvor::ui {

// What the "Replay" view shows. Written only by the ReplayDesk.
struct ReplayPanel {
  enum class Run { None, Fetching, Replay, Odds };
  static constexpr const char* kFromBroker = "broker";
  // The broker keeps this many of a symbol's latest ticks for its tick history.
  static constexpr int kBrokerTicks = 5000;

  std::string symbol;  // the symbol to replay; the desk's until the trader chooses another
  std::vector<journal::RecordedDay> days;  // of every symbol, newest first
  std::int64_t utcOffsetSeconds = 0;       // where the days' local midnights lie
  std::string period;                      // "day:<epoch of its midnight>" or kFromBroker
  Run running = Run::None;
  double progress = 0;  // of the run under way, 0 to 1
  std::string note;     // what the view says of the last run, or why none ran

  struct Replayed {
    std::string symbol;
    std::string title;  // the symbol and the period
    replay::ReplayResult result;
    std::chrono::seconds span{0};  // from the first tick replayed to the last
    double stake = 0;
  };
  std::optional<Replayed> replay;

  NumberField sessions = NumberField::of(replay::OddsOptions{}.sessions);
  NumberField sessionMinutes = NumberField::of(replay::OddsOptions{}.sessionMinutes);
  NumberField seed = NumberField::of(static_cast<double>(replay::OddsOptions{}.seed));
  struct Simulated {
    replay::OddsResult result;
    int sessionMinutes = 0;
    double stake = 0;
  };
  std::optional<Simulated> odds;

  // The period a replay of `symbol` reads: the one chosen, else its newest recorded day, else the
  // broker's ticks.
  std::string periodFor(const std::string& replayed) const {
    if (!period.empty()) return period;
    for (const auto& day : days) {
      if (day.symbol == replayed) return "day:" + std::to_string(day.startEpoch);
    }
    return kFromBroker;
  }

  // The line of odds the real account's question shows: asked when it opens, none before.
  bool questionOddsAsked = false;
  std::optional<Simulated> questionOdds;
};

}  // namespace nalvor::ui
