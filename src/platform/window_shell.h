#pragma once
#include <string>

namespace nalvor::platform {

// What the program sees of its window: a native window filled by a web view. Nothing
// platform-specific leaks above this interface.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Creates the window and its web view; throws WebViewMissing or nalvor::Error when that fails.
  virtual void open() = 0;
  // Runs the window's event loop until the window has been closed.
  virtual void run() = 0;
  // Hands a new view model to the page. Callable from any thread.
  virtual void push(std::string viewModelJson) = 0;
  // Closes the window as its close button does. Callable from any thread.
  virtual void requestClose() = 0;
};

}  // namespace nalvor::platform
