#pragma once
#include <nlohmann/json.hpp>

namespace nalvor {

// Every JSON value of the program keeps its members in the order they were added: the broker's
// messages are written in the order each operation adds its members.
using Json = nlohmann::ordered_json;

}  // namespace nalvor
