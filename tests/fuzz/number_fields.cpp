// The number fields' readings on any typed text: no crash, the fallbacks hold, and the value in
// force is always a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/field_reading.h"

using nalvor::ui::Fallback;
using nalvor::ui::NumberField;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string typed(reinterpret_cast<const char*>(data), size);
  auto decimal = nalvor::ui::decimalReading(typed);
  if (decimal && std::isnan(*decimal)) __builtin_trap();
  auto whole = nalvor::ui::wholeReading(typed);
  if (whole && (*whole > 2147483647LL || *whole < -2147483647LL)) __builtin_trap();
  (void)nalvor::ui::incompleteEntry(typed);

  for (bool whole : {false, true}) {
    for (bool partial : {false, true}) {
      auto zero = NumberField::of(5);
      zero.edit(typed, partial, Fallback::ZeroWhenUnreadable, whole);
      if (!std::isfinite(zero.value)) __builtin_trap();
      auto one = NumberField::of(5);
      one.edit(typed, partial, Fallback::OneWhenZero, whole);
      // A field that falls back to one never holds zero, an infinity or a non-number.
      if (one.value == 0 || !std::isfinite(one.value)) __builtin_trap();
    }
  }
  return 0;
}
