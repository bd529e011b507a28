/*
 * Turns the money settings into one flat JSON object and back. Both directions walk the same item
 * tables, so an item added to a table is written and read with no further code here, and its name
 * is the key that ties it to records already stored. Reading begins with default settings and
 * overwrites a member only once its value has passed the checks.
 */
#include "ui/money_record.h"

#include <cmath>

#include "platform/json.h"
#include "platform/numbers.h"
#include "ui/money_card.h"
#include "ui/time_field.h"

namespace nalvor::ui {

using trading::MoneySettings;

std::string moneyRecord(const MoneySettings& settings) {
  Json record;
  record["plan"] = planKindCode(settings.plan);
  Json ladder = Json::array();
  for (double stake : settings.ladder) ladder.push_back(jsonNumber(stake));
  record["ladder"] = std::move(ladder);
  record["ladderEnd"] = settings.ladderRestarts ? "restart" : "halt";
  for (const auto& item : numberItems()) record[item.name] = jsonNumber(valueOf(settings, item));
  for (const auto& item : timeItems()) record[item.name] = timeOfDayText(settings.*item.member);
  for (const auto& item : switchItems()) record[item.name] = settings.*item.member;
  return record.dump();
}

MoneySettings moneySettingsFrom(const std::optional<std::string>& text) {
  MoneySettings settings;
  if (!text) return settings;
  // Text that does not parse yields a discarded value instead of an exception, and the object test
  // below turns that away too.
  const Json record = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return settings;
  auto member = [&](const char* name) -> const Json* {
    auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
  };

  if (auto* plan = member("plan"); plan && plan->is_string()) {
    if (auto kind = planKind(plan->get<std::string>())) settings.plan = *kind;
  }
  if (auto* ladder = member("ladder"); ladder && ladder->is_array()) {
    // One unusable step rejects the whole ladder: [1, 0, 4] collects two steps out of three, so
    // the default stays. An empty array matches in size and gives an empty ladder.
    std::vector<double> steps;
    for (const auto& stake : *ladder) {
      if (stake.is_number() && std::isfinite(stake.get<double>()) && stake.get<double>() > 0)
        steps.push_back(stake.get<double>());
    }
    // Read as the field reads: a ladder with no usable step is no ladder.
    if (steps.size() == ladder->size()) settings.ladder = std::move(steps);
  }
  if (auto* end = member("ladderEnd"); end && end->is_string()) {
    // Any string other than "restart" reads as halt.
    settings.ladderRestarts = *end == "restart";
  }
  for (const auto& item : numberItems()) {
    auto* value = member(item.name);
    if (!value || !value->is_number()) continue;
    const double number = value->get<double>();
    // With a least value of 1, a whole item takes 3.0 but not 0 or 2.5. The upper bound matters
    // because a count may live in an int member.
    const bool usable = std::isfinite(number) && number >= item.least &&
                        (!item.whole || (number == std::floor(number) && number <= INT32_MAX));
    if (usable) setValue(settings, item, number);
  }
  for (const auto& item : timeItems()) {
    auto* value = member(item.name);
    if (!value || !value->is_string()) continue;
    if (auto minutes = timeOfDayReading(value->get<std::string>()))
      settings.*item.member = *minutes;
  }
  for (const auto& item : switchItems()) {
    auto* value = member(item.name);
    if (value && value->is_boolean()) settings.*item.member = value->get<bool>();
  }
  return settings;
}

}  // namespace nalvor::ui
