#pragma once
#include <string>

namespace nalvor::trading {

// The screen's one status line, at the right of its header. The connect action, the connection's
// progress reports, the trades, the halts and the journal all write it, and only through `show`:
// each replaces the text whole and the last one written stays. The writer then gives the change
// notice, as for any other item of the screen's state.
class StatusLine {
 public:
  const std::string& text() const { return text_; }
  void show(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

}  // namespace nalvor::trading
