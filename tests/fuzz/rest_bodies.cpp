// The bodies of the two REST answers (account list, one-time address): any text must end in an
// account id, an address, or nalvor::Error, never in another exception or a crash. The error's
// message goes into the status line, so it must be well-formed UTF-8 whatever bytes the body held.
#include <cstddef>
#include <cstdint>
#include <string>

#include "broker/account_lookup.h"
#include "platform/error.h"
#include "view_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (const char* type : {"demo", "real"}) {
    try {
      auto id = nalvor::broker::pickAccount(body, type);
      // The id goes into a request path: it must come out percent-encoded, without a separator.
      auto request = nalvor::broker::addressRequest("https://broker.test", "t", "1", id);
      auto path = request.url.substr(std::string("https://broker.test").size());
      if (path.find("/..") != std::string::npos || path.find('?') != std::string::npos) {
        __builtin_trap();
      }
    } catch (const nalvor::Error& e) {
      nalvor::fuzz::requireViewText(std::string("Failed: ") + e.what());
    }
  }
  try {
    auto url = nalvor::broker::readAddress(body);
    (void)nalvor::broker::isWssAddress(url);
  } catch (const nalvor::Error& e) {
    nalvor::fuzz::requireViewText(std::string("Failed: ") + e.what());
  }
  return 0;
}
