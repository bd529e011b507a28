#include "ui/money_view_model.h"

namespace nalvor::ui {

Json moneyModel(const MoneyCard& card, const trading::TradingState& trading) {
  const auto& settings = card.settings();
  Json model;
  model["plan"] = planChoiceCode(settings.plan, trading.riskConfig.useMartingale);
  model["ladder"] = card.ladder();
  model["ladderInForce"] = ladderText(settings.ladder);
  model["ladderEnd"] = settings.ladderRestarts ? "restart" : "halt";
  for (const auto& item : numberItems()) model[item.name] = card.number(item.name).text;
  for (const auto& item : timeItems()) model[item.name] = card.time(item.name).text;
  for (const auto& item : switchItems()) model[item.name] = settings.*item.member;
  return model;
}

}  // namespace nalvor::ui
