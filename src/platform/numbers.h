#pragma once
#include <optional>
#include <string>

#include "platform/json.h"

namespace nalvor {

// The shortest decimal text that reads back as the same double: 3 (not 3.0), 2.5,
// 9.261000000000001. Used for everything sent to the broker and for the money texts on screen.
std::string shortestNumber(double value);

// A JSON value for a double that the writer prints in the shortest round-trip form, with no ".0"
// on whole numbers.
Json jsonNumber(double value);

// Reads a number that the broker sends either as a JSON number or as a numeric string ("0.95").
std::optional<double> readNumber(const Json& value);

}  // namespace nalvor
