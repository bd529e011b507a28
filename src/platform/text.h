#pragma once
#include <string>

namespace nalvor {

// Leading and trailing white space removed: spaces, tabs, line breaks, no-break and other Unicode
// spaces, as UTF-8.
std::string trimmed(const std::string& text);

}  // namespace nalvor
