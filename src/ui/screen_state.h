#pragma once
#include <optional>
#include <string>
#include <vector>

#include "journal/tick_store.h"
#include "platform/clock.h"
#include "trading/status_line.h"
#include "trading/trading_state.h"
#include "ui/alert_settings.h"
#include "ui/digit_board.h"
#include "ui/field_reading.h"
#include "ui/money_card.h"

namespace nalvor::ui {

// The connection panel's fields, as typed. Written only by the screen's intents.
struct ConnectionPanel {
  std::string appIdText;
  std::string tokenText;
  std::string accountType = "demo";
  bool tokenEdited = false;  // what the user typed wins over a token loaded late from the store
  // Moved on each time the core, not the user, writes tokenText: the page fills its field from
  // the token of a revision it has not seen, and otherwise keeps what the user types.
  unsigned tokenRevision = 0;
  bool connecting = false;
};

// What the account's streams bring. Written only by the screen's balance and tick callbacks.
struct AccountFeed {
  std::optional<double> balance;
  std::string currency = "USD";
  std::vector<double> ticks;
  std::optional<platform::TimePoint> lastTickAt;  // when the selected symbol's last tick came
};

// The stake and risk fields: the text each shows and the value in force. Written only by the
// screen's edits; the values go on to the trading desk. They start from the trading defaults, so
// a default is written in one place.
struct EntryFields {
  NumberField stake;
  NumberField multiplier;
  NumberField lossCount;
  NumberField maxStake;
  NumberField dailyLossLimit;

  static EntryFields from(const trading::TradingState& trading);
};

// The screen's own state: everything it shows that the trading desk does not own. The status line
// is written by the connect action and the connection's reports here, and by the desk.
struct ScreenState {
  bool practice = false;
  trading::StatusLine status;
  ConnectionPanel connection;
  AccountFeed account;
  EntryFields fields = EntryFields::from(trading::TradingState{});
  MoneyCard money;
  // How the desktop tells the trader of what matters ("Alerts" in the settings).
  AlertSettings alerts;
  // The followed symbol's last digits. Written by the screen's tick callback, its history
  // requests and the trader's window choice.
  DigitBoard digits;
  // How many days of recorded ticks are kept for replays; stored under
  // `nalvor_tick_retention_days`.
  int tickRetentionDays = journal::TickStore::kDefaultRetentionDays;
};

}  // namespace nalvor::ui
