#pragma once
#include "platform/json.h"

namespace nalvor::ui {

// What the host's core offers the view: the view model to send, and the user's intents
// (docs/bridge.md). Lives on the core's event loop; the core hands each screen, as it makes it,
// the one change notice that everything behind the screen calls after a change the view shows.
class Screen {
 public:
  virtual ~Screen() = default;
  // The model to send now. A secret crosses to the page in the first model that holds it, not in
  // every one after, so asking for a model counts as sending it.
  virtual Json viewModel() = 0;
  // A page has (re)started and holds nothing sent before.
  virtual void pageOpened() = 0;
  virtual void handleIntent(const Json& intent) = 0;
};

}  // namespace nalvor::ui
