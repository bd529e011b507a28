#pragma once
#include "platform/json.h"

namespace nalvor::ui {

// What the host's core offers the view: the current view model, and the user's intents
// (docs/bridge.md). Lives on the core's event loop; the core hands each screen, as it makes it,
// the one change notice that everything behind the screen calls after a change the view shows.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual Json viewModel() const = 0;
  virtual void handleIntent(const Json& intent) = 0;
};

}  // namespace nalvor::ui
