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

// Whether a number outside a double's range is too small for one rather than too large: whether it
// lies below 1, its leading significant digit placed after the units once the exponent moves it.
// The number has the shape decimalPrefix takes and a digit other than 0.
bool belowOne(std::string_view number) {
  if (number.front() == '-') number.remove_prefix(1);
  std::size_t e = std::min(number.find_first_of("eE"), number.size());
  std::string_view mantissa = number.substr(0, e);
  std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::string_view whole = mantissa.substr(0, point);
  std::string_view fraction = mantissa.substr(std::min(point + 1, mantissa.size()));
  long long place = 0;
  if (auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    place = static_cast<long long>(whole.size() - first) - 1;
  } else {
    place = -static_cast<long long>(fraction.find_first_not_of('0')) - 1;
  }
  long long exponent = 0;
  std::string_view written = number.substr(std::min(e + 1, number.size()));
  bool negative = !written.empty() && written.front() == '-';
  if (!written.empty() && (written.front() == '-' || written.front() == '+'))
    written.remove_prefix(1);
  // Saturates: an exponent this large decides the side alone, whatever the digits.
  constexpr long long kFar = 1LL << 40;
  for (char c : written) exponent = std::min(exponent * 10 + (c - '0'), kFar);
  return place + (negative ? -exponent : exponent) < 0;
}

std::string_view trimLeft(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  return text;
}

// Whether the whole text is a number that reads as exactly this value, so showing the value's own
// text instead would change only its form ("1.50", "02") and disturb the typing.
bool readsAs(std::string_view text, double value) {
  if (text.empty() || decimalPrefix(text) != text.size()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  double read = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), read);
  return ec == std::errc{} && read == value;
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
    // from_chars says the same for a number too small for a double as for one too large; the
    // small one is as good as 0, the large one has no value a field can hold.
    if (belowOne(prefix)) return 0.0;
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

void NumberField::edit(const std::string& typed, bool partial, Fallback fallback, bool whole,
                       double least) {
  if (partial && typed.empty()) return;
  std::optional<double> reading;
  if (whole) {
    if (auto w = wholeReading(typed)) reading = static_cast<double>(*w);
  } else {
    reading = decimalReading(typed);
  }
  if (fallback == Fallback::KeepWhenUnusable) {
    if (reading && std::isfinite(*reading) && *reading >= least) value = *reading;
  } else if (!reading || (fallback == Fallback::OneWhenZero && *reading == 0)) {
    value = fallback == Fallback::OneWhenZero ? 1.0 : 0.0;
  } else if (std::isfinite(*reading)) {
    value = *reading;
  }
  // A number too large for a double is refused: the value in force stays. The field shows the
  // value in force at once, unless its text is a number still being typed or already reads as
  // exactly that value.
  text = incompleteEntry(typed) || readsAs(typed, value) ? typed : shortestNumber(value);
}

}  // namespace nalvor::ui
