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
// It holds no token: the token crosses only when the page has not seen it (addToken).
Json viewModelOf(const ScreenState& screen, const DeskView& desk, platform::WallTime now);

// The token field's text added to a model, for the page to write into the field once.
void addToken(Json& model, const ConnectionPanel& connection);

// The text of a view model as the page receives it: ASCII JSON, in which every byte sequence that
// is not UTF-8 (a broker's broken answer quoted in the status line, say) reads as U+FFFD, so that
// no text can make the writing throw.
std::string viewModelText(const Json& model);

}  // namespace nalvor::ui
