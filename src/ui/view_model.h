#pragma once
#include <optional>
#include <string>

#include "journal/statistics.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "trading/ladder_preview.h"
#include "trading/trading_state.h"
#include "ui/replay_panel.h"
#include "ui/screen_state.h"
#include "ui/view_model_text.h"

namespace nalvor::ui {

// What the trading desk shows, read from it at the moment of drawing.
struct DeskView {
  const trading::TradingState& trading;
  bool connected = false;
  const journal::Statistics& statistics;
  std::optional<platform::WallTime> sessionStart;
  bool journalAvailable = false;
  std::string accountType;  // the connected account's: "demo" or "real"
  // While switching AUTO-TRADE on with a real account waits for a yes: the ladder preview's
  // summary of the worst losing run, shown with the stake plan and the limits.
  std::optional<std::string> realAccountQuestion;
  // Set while a trading day is under way: the statistics and the risk limits count its contracts.
  // The day's start, in minutes after local midnight.
  std::optional<int> tradingDayStart;
  // When that trading day began: the contracts per hour count from there.
  std::optional<platform::WallTime> tradingDayBegan;
  // A losing run from where the risk manager stands; none while there is none to show.
  const trading::LadderPreview* losingRun = nullptr;
  // The "Replay" view's state; none leaves it out of the model.
  const ReplayPanel* replay = nullptr;
};

// The view model (docs/bridge.md) of the screen's state at `now`: the view draws nothing else.
// It holds no token: the token crosses only when the page has not seen it (addToken).
Json viewModelOf(const ScreenState& screen, const DeskView& desk, platform::WallTime now);

// The token field's text added to a model, for the page to write into the field once.
void addToken(Json& model, const ConnectionPanel& connection);

}  // namespace nalvor::ui
