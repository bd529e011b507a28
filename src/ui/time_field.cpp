/*
 * Turns typed text into minutes after midnight and back, and lets a field follow typing. An edit
 * tries the strict reading first, and only when that fails asks whether further characters could
 * still make a time.
 */
#include "ui/time_field.h"

#include <cstdio>

namespace nalvor::ui {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Whether some completion of the text reads as a time.
bool timeBeingTyped(std::string_view text) {
  // Each completion goes through the strict reading: "09:3" passes as "09:30" with the last one,
  // while "24" passes with none.
  for (const char* completion : {"0:00", ":00", "00", "0"}) {
    std::string completed(text);
    completed += completion;
    if (timeOfDayReading(completed)) return true;
  }
  return false;
}

}  // namespace

std::optional<int> timeOfDayReading(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
    return std::nullopt;
  int hour = 0;
  for (char c : text.substr(0, colon)) {
    if (!digit(c)) return std::nullopt;
    hour = hour * 10 + (c - '0');
  }
  if (!digit(text[colon + 1]) || !digit(text[colon + 2])) return std::nullopt;
  const int minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

std::string timeOfDayText(int minutes) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60 % 24, minutes % 60);
  return text;
}

TimeField TimeField::of(int minutes) { return TimeField{timeOfDayText(minutes), minutes}; }

void TimeField::edit(const std::string& typed, bool partial) {
  if (partial) return;
  if (auto minutes = timeOfDayReading(typed)) {
    value = *minutes;
    text = typed;
  } else {
    // An empty text would count as a beginning, since "0:00" alone completes it, so it is ruled
    // out first.
    text = !typed.empty() && timeBeingTyped(typed) ? typed : timeOfDayText(value);
  }
}

}  // namespace nalvor::ui
