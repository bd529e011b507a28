#include "ui/field_reading.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/numbers.h"

namespace nalvor::ui {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Length of the longest prefix shaped like a decimal number, 0 when there is none.
std::size_t decimalPrefix(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    std::size_t j = i + 1;
    std::size_t fraction = 0;
    while (j < text.size() && digit(text[j])) ++j, ++fraction;
    if (digits + fraction > 0) {
      i = j;
      digits += fraction;
    }
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exponent = 0;
    while (j < text.size() && digit(text[j])) ++j, ++exponent;
    if (exponent > 0) i = j;
  }
  return i;
}

std::string_view trimLeft(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<double> decimalReading(std::string_view text) {
  text = trimLeft(text);
  std::size_t length = decimalPrefix(text);
  if (length == 0) return std::nullopt;
  std::string prefix(text.substr(0, length));
  if (prefix.front() == '+') prefix.erase(0, 1);
  double value = 0;
  auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return prefix.front() == '-' ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

std::optional<long long> wholeReading(std::string_view text) {
  text = trimLeft(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t start = i;
  long long value = 0;
  constexpr long long kLimit = std::numeric_limits<int>::max();
  for (; i < text.size() && digit(text[i]); ++i)
    value = std::min(kLimit, value * 10 + (text[i] - '0'));
  if (i == start) return std::nullopt;
  return negative ? -value : value;
}

bool incompleteEntry(std::string_view text) {
  if (text.empty() || decimalPrefix(text) == text.size()) return false;
  // Complete it with a digit: an entry still being typed then reads whole.
  std::string completed(text);
  completed.push_back('0');
  return decimalPrefix(completed) == completed.size();
}

NumberField NumberField::of(double value) { return NumberField{shortestNumber(value), value}; }

void NumberField::edit(const std::string& typed, bool partial, Fallback fallback, bool whole) {
  if (partial && typed.empty()) return;
  std::optional<double> reading;
  if (whole) {
    if (auto w = wholeReading(typed)) reading = static_cast<double>(*w);
  } else {
    reading = decimalReading(typed);
  }
  bool fellBack =
      !reading || std::isnan(*reading) || (fallback == Fallback::OneWhenZero && *reading == 0);
  value = !fellBack ? *reading : (fallback == Fallback::OneWhenZero ? 1.0 : 0.0);
  // A fallback shows at once, unless the text is a number still being typed.
  text = fellBack && !incompleteEntry(typed) ? shortestNumber(value) : typed;
}

}  // namespace nalvor::ui
