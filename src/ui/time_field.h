#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nalvor::ui {

// A time of day typed as HH:MM (the hour may have one digit), 00:00 to 23:59, as minutes after
// midnight; none for any other text.
std::optional<int> timeOfDayReading(std::string_view text);

// Minutes after midnight as HH:MM: 540 gives "09:00".
std::string timeOfDayText(int minutes);

// A time field as the screen holds it: the value in force and the text the field shows. A text
// that is no time keeps the value in force; the field shows it, unless the text is the beginning
// of a time still being typed ("0", "09:", "09:3").
struct TimeField {
  std::string text;
  int value = 0;

  static TimeField of(int minutes);
  // `partial` says the field holds an entry the view cannot read; nothing changes then.
  void edit(const std::string& typed, bool partial);
};

}  // namespace nalvor::ui
