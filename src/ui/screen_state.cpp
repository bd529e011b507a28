/*
 * Fills the entry fields from a trading state: the stake comes from the state itself, the other
 * four from its risk configuration.
 */
#include "ui/screen_state.h"

namespace nalvor::ui {

EntryFields EntryFields::from(const trading::TradingState& trading) {
  const auto& risk = trading.riskConfig;
  return {
      .stake = NumberField::of(trading.stake),
      .multiplier = NumberField::of(risk.martingaleMultiplier),
      .lossCount = NumberField::of(risk.maxConsecutiveLosses),
      .maxStake = NumberField::of(risk.maxStake),
      .dailyLossLimit = NumberField::of(risk.dailyLossLimit),
  };
}

}  // namespace nalvor::ui
