#pragma once
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trading/money_settings.h"
#include "ui/field_reading.h"
#include "ui/time_field.h"

namespace nalvor::ui {

// The "Money Management" card's items, each under the one name it has in intents, in the view
// model and in the stored settings.
struct NumberItem {
  const char* name;
  std::variant<int trading::MoneySettings::*, double trading::MoneySettings::*> member;
  bool whole;    // counts read as whole numbers
  double least;  // the least usable value: counts start at 1, amounts at 0
};
struct TimeItem {
  const char* name;
  int trading::MoneySettings::*member;
};
struct SwitchItem {
  const char* name;
  bool trading::MoneySettings::*member;
};
std::span<const NumberItem> numberItems();
std::span<const TimeItem> timeItems();
std::span<const SwitchItem> switchItems();

double valueOf(const trading::MoneySettings& settings, const NumberItem& item);
void setValue(trading::MoneySettings& settings, const NumberItem& item, double value);

// The "Stake Plan" list's choices. "flat" and "martingale" are both the Risk Settings' own sizing,
// told apart by its "Use Martingale" switch, which every other plan turns off.
struct PlanChoice {
  trading::StakePlanKind kind;
  bool useMartingale;
};
std::optional<PlanChoice> planChoice(std::string_view code);
std::string planChoiceCode(trading::StakePlanKind kind, bool useMartingale);
// The plan as it is stored: the Risk Settings' sizing is "riskSettings", the others as chosen.
std::string planKindCode(trading::StakePlanKind kind);
std::optional<trading::StakePlanKind> planKind(std::string_view code);

// A Custom Ladder's steps as typed: the stakes in the text, separated by commas or spaces, each
// read as a decimal number; a part that gives no stake above 0 is left out.
std::vector<double> ladderReading(std::string_view text);
// The steps as the field shows them: "1, 2, 4, 8".
std::string ladderText(const std::vector<double>& steps);

inline constexpr const char* kLadderRefused =
    "Stake ladder refused: type stakes as numbers, e.g. 1, 2, 4";

// The card as the screen holds it: the settings in force and the text each field shows. Written
// only by the screen's intents, which it vets: an unusable entry keeps the item's value.
class MoneyCard {
 public:
  MoneyCard() : MoneyCard(trading::MoneySettings{}) {}
  explicit MoneyCard(trading::MoneySettings settings);

  enum class Edit { NotOurs, Taken, LadderRefused };
  Edit edit(const std::string& field, const std::string& text, bool partial);
  // Whether the field is one of the card's switches.
  bool toggle(const std::string& field, bool checked);
  // "ladderEnd": "halt" or "restart". The stake plan is chosen through choosePlan, since it also
  // moves the Risk Settings' switch.
  bool choose(const std::string& field, const std::string& value);
  void choosePlan(trading::StakePlanKind kind) { settings_.plan = kind; }

  const trading::MoneySettings& settings() const { return settings_; }
  const NumberField& number(std::string_view name) const;
  const TimeField& time(std::string_view name) const;
  const std::string& ladder() const { return ladderText_; }

 private:
  trading::MoneySettings settings_;
  std::map<std::string, NumberField, std::less<>> numbers_;
  std::map<std::string, TimeField, std::less<>> times_;
  std::string ladderText_;
};

}  // namespace nalvor::ui
