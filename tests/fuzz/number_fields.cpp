// The number fields' readings on any typed text: no crash, the fallbacks hold, the value in force
// is always a finite number, and the text the field shows is well-formed UTF-8 whenever the typed
// text is (the page sends nothing else).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text.h"
#include "ui/field_reading.h"
#include "view_text.h"

using nalvor::ui::Fallback;
using nalvor::ui::NumberField;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string typed(reinterpret_cast<const char*>(data), size);
  auto decimal = nalvor::ui::decimalReading(typed);
  if (decimal && std::isnan(*decimal)) __builtin_trap();
  auto whole = nalvor::ui::wholeReading(typed);
  if (whole && (*whole > 2147483647LL || *whole < -2147483647LL)) __builtin_trap();
  (void)nalvor::ui::incompleteEntry(typed);

  const bool sendable = nalvor::isUtf8(typed);
  for (bool whole : {false, true}) {
    for (bool partial : {false, true}) {
      auto zero = NumberField::of(5);
      zero.edit(typed, partial, Fallback::ZeroWhenUnreadable, whole);
      if (!std::isfinite(zero.value)) __builtin_trap();
      auto one = NumberField::of(5);
      one.edit(typed, partial, Fallback::OneWhenZero, whole);
      // A field that falls back to one never holds zero, an infinity or a non-number.
      if (one.value == 0 || !std::isfinite(one.value)) __builtin_trap();
      if (sendable) {
        nalvor::fuzz::requireViewText(zero.text);
        nalvor::fuzz::requireViewText(one.text);
      }
    }
  }
  return 0;
}
