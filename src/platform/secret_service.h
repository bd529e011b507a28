#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "platform/storage.h"

namespace nalvor::platform {

// The operating system's secret store (Secret Service, through libsecret), under the program's
// identifier. Its calls block (a keyring may ask to be unlocked), so each runs on a thread of its
// own and answers on the core's event loop. Where no secret service answers, what this run saved
// is still there for this run, and the log says the token is kept for this run only.
std::unique_ptr<SecretStore> openSecretStore(const std::string& identifier,
                                             boost::asio::any_io_executor executor);

}  // namespace nalvor::platform
