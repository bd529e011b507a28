#include "view_text.h"

#include "platform/json.h"
#include "platform/text.h"
#include "ui/view_model_text.h"

namespace nalvor::fuzz {

void requireViewText(const std::string& text) {
  if (!isUtf8(text)) __builtin_trap();
  const auto written = ui::viewModelText(Json{{"statusText", text}});
  if (!isUtf8(written)) __builtin_trap();
  if (Json::parse(written).at("statusText").get<std::string>() != text) __builtin_trap();
}

}  // namespace nalvor::fuzz
