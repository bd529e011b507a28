#include "platform/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace nalvor {

std::string shortestNumber(double value) {
  if (value == 0) return "0";  // also for -0, as the broker and the screen want it
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "NaN";
  return std::string(buffer, end);
}

Json jsonNumber(double value) {
  // Whole numbers inside the exactly representable range go out as integers, so the writer
  // prints 3 rather than 3.0; everything else as the double it is (nlohmann prints the
  // shortest round-trip form).
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kExact) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

std::optional<double> readNumber(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  double result = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  // "nan" and "inf" are no amount: compared with a limit, they would never reach it.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty() ||
      !std::isfinite(result)) {
    return std::nullopt;
  }
  return result;
}

}  // namespace nalvor
