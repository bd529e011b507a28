#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/simulator.h"

namespace boost::asio {
class io_context;
}

namespace nalvor::sim {

// Runs one command of the control channel ("step 5", "drop all", "ledger"...) and returns its
// answer: one line of JSON, {"ok":true,...} or {"ok":false,"error":"..."}. Secrets (bearer
// tokens, one-time passwords) never appear in an answer. The commands are listed in
// sim/README.md and by "help".
std::string controlCommand(Simulator& simulator, std::string_view line);

// The control channel of `nalvor-sim`: line-based TCP on 127.0.0.1, one command per line, one
// answer per line. Runs on the given event loop, and is used and closed on that loop's thread.
class ControlChannel {
 public:
  ControlChannel(boost::asio::io_context& io, Simulator& simulator, std::uint16_t port);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  std::uint16_t port() const;
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace nalvor::sim
