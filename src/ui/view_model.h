#pragma once
#include <optional>
#include <string>

#include "journal/statistics.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "trading/trading_state.h"
#include "ui/screen_state.h"

namespace nalvor::ui {

// What the trading desk shows, read from it at the moment of drawing.
struct DeskView {
  const trading::TradingState& trading;
  bool connected = false;
  const journal::Statistics& statistics;
  std::optional<platform::WallTime> sessionStart;
  bool journalAvailable = false;
};

// The view model (docs/bridge.md) of the screen's state at `now`: the view draws nothing else.
Json viewModelOf(const ScreenState& screen, const DeskView& desk, platform::WallTime now);

}  // namespace nalvor::ui
