/*
 * Writes a view model as compact ASCII JSON without line breaks.
 */
#include "ui/view_model_text.h"

namespace nalvor::ui {

std::string viewModelText(const Json& model) {
  return model.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

}  // namespace nalvor::ui
