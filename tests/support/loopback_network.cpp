/*
 * Gives tests a broker client that speaks HTTPS and WebSocket to a local port, and lets ordinary
 * functions wait for its work. The HTTP client and the socket factory share one TLS profile and
 * the caller's io_context, whose loop runUntil turns. connectWithin spawns the connect as a
 * coroutine, then polls through runUntil the flag that the coroutine or its completion handler
 * sets.
 */
#include "loopback_network.h"

#include <filesystem>
#include <utility>

#include "platform/async.h"

namespace nalvor::support {

using namespace std::chrono_literals;

namespace {
// The origin the terminal's own requests carry.
constexpr const char* kOrigin = "app://main";

// A connect's end, shared with the connect, which outlives the wait when that gives up.
struct Attempt {
  Connection connection;
  bool ended = false;
};

boost::asio::awaitable<void> connectTo(std::shared_ptr<broker::BrokerClient> client,
                                       std::string accountType, broker::StatusCallback onStatus,
                                       std::shared_ptr<Attempt> attempt) {
  auto connecting = client->connect(accountType, std::move(onStatus));
  co_await std::move(connecting);
  // Reached only when the connect did not throw; otherwise the handler passed to spawn ends the
  // attempt.
  attempt->connection.connected = true;
  attempt->ended = true;
}
}  // namespace

LoopbackNetwork::LoopbackNetwork(boost::asio::io_context& io, const std::string& caPem,
                                 std::uint16_t port)
    : restBase("https://127.0.0.1:" + std::to_string(port)),
      tls_(std::make_shared<net::TlsClientProfile>(caPem)),
      http_(io, tls_, net::HttpScope({{"127.0.0.1", port}}), std::filesystem::path(), kOrigin),
      sockets_(io, tls_, kOrigin) {}

std::shared_ptr<broker::BrokerClient> LoopbackNetwork::client(platform::Clock& clock,
                                                              std::string token, std::string appId,
                                                              std::function<double()> jitter) {
  return broker::BrokerClient::create({clock, http_, sockets_, restBase, std::move(jitter)},
                                      std::move(token), std::move(appId));
}

bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds gives true even with a
  // zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A run that finds no work left stops the context, and without a restart each later run_for
    // would return at once.
    io.restart();
    io.run_for(5ms);
  }
  return true;
}

Connection connectWithin(boost::asio::io_context& io,
                         const std::shared_ptr<broker::BrokerClient>& client,
                         const std::string& accountType, broker::StatusCallback onStatus,
                         std::chrono::milliseconds limit) {
  auto attempt = std::make_shared<Attempt>();
  platform::spawn(io.get_executor(), connectTo(client, accountType, std::move(onStatus), attempt),
                  [attempt](const std::exception_ptr& e) {
                    attempt->connection.failure = platform::messageOf(e);
                    attempt->ended = true;
                  });
  // On a timeout the result stays unconnected with an empty failure; a late end writes to the
  // shared attempt, not to the returned copy.
  runUntil(
      io, [&] { return attempt->ended; }, limit);
  return attempt->connection;
}

}  // namespace nalvor::support
