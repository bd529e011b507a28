#pragma once
#include <string>

#include "platform/json.h"

namespace nalvor::ui {

// The text of a view model as the page receives it: ASCII JSON, in which every byte sequence that
// is not UTF-8 (a broker's broken answer quoted in the status line, say) reads as U+FFFD, so that
// no text can make the writing throw.
std::string viewModelText(const Json& model);

}  // namespace nalvor::ui
