/*
 * Builds the card's part of the model from two sources: the card, for texts and settings, and the
 * trading state, for the martingale switch. The losing run is optional and becomes a nested object
 * of preformatted rows.
 */
#include "ui/money_view_model.h"

#include "ui/formatting.h"

namespace nalvor::ui {
namespace {

Json losingRunModel(const trading::LadderPreview& preview) {
  // An absent amount shows as a dash, so it cannot be mistaken for a zero.
  const auto orDash = [](const std::optional<double>& amount) {
    return amount ? moneyText(*amount) : std::string("—");
  };
  Json rows = Json::array();
  for (const auto& step : preview.steps) {
    rows.push_back({
        {"loss", std::to_string(step.loss)},
        {"stake", moneyText(step.stake)},
        {"lostSoFar", moneyText(step.lostSoFar)},
        {"profitIfWon", orDash(step.profitIfWon)},
        {"balanceAfter", orDash(step.balanceAfter)},
        {"pastBalance", step.pastBalance},
        {"halt", step.haltText ? Json(*step.haltText) : Json(nullptr)},
    });
  }
  return {{"summary", trading::survivalSummary(preview)}, {"rows", std::move(rows)}};
}

}  // namespace

Json moneyModel(const MoneyCard& card, const trading::TradingState& trading,
                const trading::LadderPreview* losingRun) {
  const auto& settings = card.settings();
  Json model;
  // The stored plan alone cannot tell flat from martingale, so the switch from the risk settings
  // has to go in with it.
  model["plan"] = planChoiceCode(settings.plan, trading.riskConfig.useMartingale);
  model["ladder"] = card.ladder();
  // Formatted from the settings, whereas the entry above is the field's own text, so the two can
  // differ.
  model["ladderInForce"] = ladderText(settings.ladder);
  model["ladderEnd"] = settings.ladderRestarts ? "restart" : "halt";
  for (const auto& item : numberItems()) model[item.name] = card.number(item.name).text;
  for (const auto& item : timeItems()) model[item.name] = card.time(item.name).text;
  for (const auto& item : switchItems()) model[item.name] = settings.*item.member;
  model["losingRun"] = losingRun ? losingRunModel(*losingRun) : Json(nullptr);
  return model;
}

}  // namespace nalvor::ui
