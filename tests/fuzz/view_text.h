#pragma once
#include <string>

namespace nalvor::fuzz {

// Stops the run unless `text`, bound for the view (a status text, an error message, a field's
// text), is well-formed UTF-8 and reaches the page, written into a model, as well-formed UTF-8 that
// reads back.
void requireViewText(const std::string& text);

}  // namespace nalvor::fuzz
