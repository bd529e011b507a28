#pragma once
#include <functional>

#include "platform/numbers.h"

namespace nalvor::ui {

// What the host's core offers the view: the current view model, and the user's intents
// (docs/bridge.md). Lives on the core's event loop.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual Json viewModel() const = 0;
  virtual void handleIntent(const Json& intent) = 0;
  // Called after every change of what the view shows.
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

 protected:
  void changed() const {
    if (onChanged_) onChanged_();
  }

 private:
  std::function<void()> onChanged_;
};

}  // namespace nalvor::ui
