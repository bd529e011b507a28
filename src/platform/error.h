#pragma once
#include <stdexcept>
#include <string>

namespace nalvor {

// The one error kind of the system: it carries one text message, a short upper-case code
// ("TIMEOUT"), the broker's own message, or a lower layer's error text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace nalvor
