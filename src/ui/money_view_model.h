#pragma once
#include "platform/json.h"
#include "trading/ladder_preview.h"
#include "trading/trading_state.h"
#include "ui/money_card.h"

namespace nalvor::ui {

// The "Money Management" card's part of the view model (docs/bridge.md): each item's text or
// switch under its field's name, the plan chosen, and the losing run under the plan and limits in
// force when there is one to show.
Json moneyModel(const MoneyCard& card, const trading::TradingState& trading,
                const trading::LadderPreview* losingRun);

}  // namespace nalvor::ui
