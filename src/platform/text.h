#pragma once
#include <string>
#include <string_view>

namespace nalvor {

// Leading and trailing white space removed: spaces, tabs, line breaks, no-break and other Unicode
// spaces, as UTF-8.
std::string trimmed(const std::string& text);

// Whether `text` is well-formed UTF-8: every sequence complete, in its shortest form, no surrogate
// and nothing above U+10FFFF. Every text the view shows must be.
bool isUtf8(std::string_view text);

// `text` with each byte that starts no well-formed sequence replaced by U+FFFD, for a text made
// from bytes someone else sent (a broker's broken answer quoted in an error message).
std::string validUtf8(std::string_view text);

}  // namespace nalvor
