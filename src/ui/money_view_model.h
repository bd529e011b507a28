#pragma once
#include "platform/json.h"
#include "trading/trading_state.h"
#include "ui/money_card.h"

namespace nalvor::ui {

// The "Money Management" card's part of the view model (docs/bridge.md): each item's text or
// switch under its field's name, and the plan chosen.
Json moneyModel(const MoneyCard& card, const trading::TradingState& trading);

}  // namespace nalvor::ui
