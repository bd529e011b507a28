#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nalvor::ui {

// The longest leading part of the text that reads as a decimal number (optional sign, digits,
// optional fraction and exponent); none when no digit leads. A number too small for a double reads
// as 0, one too large as an infinity.
std::optional<double> decimalReading(std::string_view text);

// Only the optional sign and the leading decimal digits: "2.7" gives 2, "1e3" gives 1.
std::optional<long long> wholeReading(std::string_view text);

// A text that is the beginning of a number still being typed ("-", "2.", "1e-"), not yet a
// complete one.
bool incompleteEntry(std::string_view text);

// How a number field falls back when its entry gives no usable value.
enum class Fallback {
  ZeroWhenUnreadable,  // empty or not a number gives 0
  OneWhenZero,         // empty, not a number or 0 gives 1
  // Empty, not a number, too large, or below the field's least usable value: the value in force
  // stays. The money management fields read so, since a fallback value could itself start or stop
  // a rule the trader did not mean to.
  KeepWhenUnusable,
};

// A number field as the screen holds it: the value in force and the text the field shows.
struct NumberField {
  std::string text;
  double value = 0;

  static NumberField of(double value);
  // Takes one keystroke's text. `partial` says the field holds an entry the view cannot read
  // (the engine hides it); the value then stays as it is until the entry can be read.
  // `whole` selects the whole-number reading. A reading too large to hold is refused. `least` is
  // the least usable value of a field that keeps its value when the reading is unusable.
  void edit(const std::string& typed, bool partial, Fallback fallback, bool whole = false,
            double least = 0);
};

}  // namespace nalvor::ui
