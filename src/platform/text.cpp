#include "platform/text.h"

#include <array>
#include <string_view>

namespace nalvor {
namespace {

// The length of the white space (as UTF-8) that starts at `at`, or 0.
std::size_t spaceAt(const std::string& text, std::size_t at) {
  static const std::array<std::string_view, 16> kWide = {
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87"};
  static const std::array<std::string_view, 3> kMoreWide = {"\xE2\x80\x88", "\xE2\x80\x89",
                                                            "\xE2\x80\x8A"};
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  std::string_view rest(text.data() + at, text.size() - at);
  for (auto space : kWide) {
    if (rest.starts_with(space)) return space.size();
  }
  for (auto space : kMoreWide) {
    if (rest.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto n = spaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    auto n = spaceAt(text, i);
    if (n == 0) {
      ++i;
      end = i;
    } else {
      i += n;
    }
  }
  // `end` may stop inside a multi-byte character only if that character is not a space; extend to
  // the end of the character.
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(begin, end - begin);
}

}  // namespace nalvor
