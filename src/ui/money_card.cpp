/*
 * Keeps the money management settings in step with the texts and codes of the controls that edit
 * them. Tables pair each field name with a settings member, so one loop per kind of field finds
 * the member to read or write. The constructor fills the shown fields from the settings; after
 * that an edit goes through the field's own reading first, and the value the field ends up holding
 * is copied into the settings. Stake plans and the ladder have their own conversions in both
 * directions.
 */
#include "ui/money_card.h"

#include <array>
#include <cmath>
#include <utility>

#include "platform/numbers.h"

namespace nalvor::ui {
namespace {

using trading::MoneySettings;
using trading::StakePlanKind;

// After the member come whether the field reads whole numbers and its least usable value. With a
// least value of 1, typing 0 keeps the value in force.
constexpr std::array kNumbers{
    NumberItem{"reverseMartingaleWins", &MoneySettings::reverseMartingaleWins, true, 1},
    NumberItem{"martingaleAfterLosses", &MoneySettings::martingaleAfterLosses, true, 1},
    NumberItem{"takeProfit", &MoneySettings::takeProfit, false, 0},
    NumberItem{"lockProfitAfter", &MoneySettings::lockProfitAfter, false, 0},
    NumberItem{"giveBackAtMost", &MoneySettings::giveBackAtMost, false, 0},
    NumberItem{"pauseAfterLosses", &MoneySettings::pauseAfterLosses, true, 1},
    NumberItem{"pauseAfterAmount", &MoneySettings::pauseAfterAmount, false, 0},
    NumberItem{"pauseWindowMinutes", &MoneySettings::pauseWindowMinutes, true, 1},
    NumberItem{"pauseMinutes", &MoneySettings::pauseMinutes, true, 1},
    NumberItem{"maxTradesPerDay", &MoneySettings::maxTradesPerDay, true, 1},
};

constexpr std::array kTimes{
    TimeItem{"tradingDayStartsAt", &MoneySettings::tradingDayStartsAt},
    TimeItem{"tradeFrom", &MoneySettings::tradeFrom},
    TimeItem{"tradeUntil", &MoneySettings::tradeUntil},
};

constexpr std::array kSwitches{
    SwitchItem{"takeProfitOn", &MoneySettings::takeProfitOn},
    SwitchItem{"profitLockOn", &MoneySettings::profitLockOn},
    SwitchItem{"pauseAfterLossesOn", &MoneySettings::pauseAfterLossesOn},
    SwitchItem{"pauseAfterAmountOn", &MoneySettings::pauseAfterAmountOn},
    SwitchItem{"resumeAtBaseStake", &MoneySettings::resumeAtBaseStake},
    SwitchItem{"tradingDayOn", &MoneySettings::tradingDayOn},
    SwitchItem{"maxTradesPerDayOn", &MoneySettings::maxTradesPerDayOn},
    SwitchItem{"tradingHoursOn", &MoneySettings::tradingHoursOn},
};

// Read in both directions, by planKindCode and planKind. The size is written out: with fewer rows
// than it says, the rest would hold null codes, which planKind must not compare.
constexpr std::array<std::pair<StakePlanKind, const char*>, 7> kPlanCodes{{
    {StakePlanKind::RiskSettings, "riskSettings"},
    {StakePlanKind::DAlembert, "dalembert"},
    {StakePlanKind::OscarsGrind, "oscarsGrind"},
    {StakePlanKind::ReverseMartingale, "reverseMartingale"},
    {StakePlanKind::OneThreeTwoSix, "oneThreeTwoSix"},
    {StakePlanKind::CustomLadder, "customLadder"},
    {StakePlanKind::MartingaleAfterLosses, "martingaleAfterLosses"},
}};

// A comma separates steps and is no decimal mark: "1,5" is two steps, 1 and 5.
bool separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == ';'; }

}  // namespace

std::span<const NumberItem> numberItems() { return kNumbers; }
std::span<const TimeItem> timeItems() { return kTimes; }
std::span<const SwitchItem> switchItems() { return kSwitches; }

double valueOf(const MoneySettings& settings, const NumberItem& item) {
  return std::visit([&](auto member) { return static_cast<double>(settings.*member); },
                    item.member);
}

void setValue(MoneySettings& settings, const NumberItem& item, double value) {
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(settings.*member)>;
        // A whole reading is capped at the largest int, so an edited count still fits an int
        // member.
        settings.*member = static_cast<Value>(value);
      },
      item.member);
}

std::string planKindCode(StakePlanKind kind) {
  for (const auto& [planKind, code] : kPlanCodes) {
    if (planKind == kind) return code;
  }
  return "riskSettings";
}

std::optional<StakePlanKind> planKind(std::string_view code) {
  for (const auto& [kind, planCode] : kPlanCodes) {
    if (code == planCode) return kind;
  }
  return std::nullopt;
}

// The risk settings plan is offered as two choices, told apart by the martingale flag. Its own
// code "riskSettings" is therefore refused, as it does not say which one is meant.
std::optional<PlanChoice> planChoice(std::string_view code) {
  if (code == "flat") return PlanChoice{StakePlanKind::RiskSettings, false};
  if (code == "martingale") return PlanChoice{StakePlanKind::RiskSettings, true};
  auto kind = planKind(code);
  if (!kind || *kind == StakePlanKind::RiskSettings) return std::nullopt;
  return PlanChoice{*kind, false};
}

std::string planChoiceCode(StakePlanKind kind, bool useMartingale) {
  if (kind == StakePlanKind::RiskSettings) return useMartingale ? "martingale" : "flat";
  return planKindCode(kind);
}

// Pieces that give no finite stake above 0 are dropped and the rest keep their order: "1, x, 0;
// 2.5" gives 1 and 2.5.
std::vector<double> ladderReading(std::string_view text) {
  std::vector<double> steps;
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && !separator(text[end])) ++end;
    // Neighbouring separators, as in ", ", leave an empty piece between them.
    if (end > 0) {
      auto stake = decimalReading(text.substr(0, end));
      if (stake && std::isfinite(*stake) && *stake > 0) steps.push_back(*stake);
    }
    // The last piece has no separator after it, and removing more than the text holds is
    // undefined.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return steps;
}

std::string ladderText(const std::vector<double>& steps) {
  std::string text;
  for (double stake : steps) {
    if (!text.empty()) text += ", ";
    text += shortestNumber(stake);
  }
  return text;
}

// The ladder text is made from settings_, as the parameter has been moved from by then; settings_
// must stay declared before ladderText_.
MoneyCard::MoneyCard(MoneySettings settings)
    : settings_(std::move(settings)), ladderText_(ladderText(settings_.ladder)) {
  for (const auto& item : kNumbers) numbers_[item.name] = NumberField::of(valueOf(settings_, item));
  for (const auto& item : kTimes) times_[item.name] = TimeField::of(settings_.*item.member);
}

MoneyCard::Edit MoneyCard::edit(const std::string& field, const std::string& text, bool partial) {
  if (field == "ladder") {
    auto steps = ladderReading(text);
    // The typed text is kept even when it holds no usable step, while the steps in force stay.
    ladderText_ = text;
    if (steps.empty()) return Edit::LadderRefused;
    settings_.ladder = std::move(steps);
    return Edit::Taken;
  }
  for (const auto& item : kNumbers) {
    if (field != item.name) continue;
    auto& shown = numbers_[item.name];
    shown.edit(text, partial, Fallback::KeepWhenUnusable, item.whole, item.least);
    // Copies the field's value, not the typed one: with 15 pause minutes in force, typing 0 leaves
    // 15 in both.
    setValue(settings_, item, shown.value);
    return Edit::Taken;
  }
  for (const auto& item : kTimes) {
    if (field != item.name) continue;
    auto& shown = times_[item.name];
    shown.edit(text, partial);
    settings_.*item.member = shown.value;
    return Edit::Taken;
  }
  return Edit::NotOurs;
}

// The result says whether the name is one of the switches, not whether the setting changed.
bool MoneyCard::toggle(const std::string& field, bool checked) {
  for (const auto& item : kSwitches) {
    if (field != item.name) continue;
    settings_.*item.member = checked;
    return true;
  }
  return false;
}

bool MoneyCard::choose(const std::string& field, const std::string& value) {
  if (field != "ladderEnd" || (value != "halt" && value != "restart")) return false;
  settings_.ladderRestarts = value == "restart";
  return true;
}

// The name must be one from kNumbers: only those have an entry, and the lookup is not checked.
const NumberField& MoneyCard::number(std::string_view name) const {
  return numbers_.find(name)->second;
}

const TimeField& MoneyCard::time(std::string_view name) const { return times_.find(name)->second; }

}  // namespace nalvor::ui
