#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/exchange.h"
#include "sim/tls_identity.h"

namespace nalvor::sim {

struct SimulatorOptions {
  ExchangeOptions exchange;
  std::optional<std::int64_t> startMs;  // simulated time at start (ms since 1970); none: now
  std::uint16_t port = 0;               // 0: a free port
  double speed = 1.0;   // simulated time per real time; 1000 settles a contract in 12 ms
  bool paused = false;  // start with the market clock stopped (tests step it)
  std::optional<TlsIdentity> identity;  // none: one is made at start
  std::filesystem::path caFile;  // where the CA is written for other processes; empty: nowhere
};

// The whole broker on loopback: REST and WebSocket over TLS on one port, run by its own thread.
// Every method may be called from any thread: it runs on the simulator's thread and waits.
class Simulator {
 public:
  explicit Simulator(SimulatorOptions options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds the port and starts the thread; throws nalvor::Error when it cannot.
  void start();
  // Cuts every connection and ends the thread. Also done by the destructor.
  void stop();

  std::uint16_t port() const;
  const std::string& caPem() const;
  std::string restBase() const;  // "https://127.0.0.1:<port>"

  // The market clock. Simulated time starts at the wall-clock time (or the given start) and runs
  // at `speed` until paused; stepping and advancing move it at once, producing what falls due.
  void pause();
  void resume();
  void setSpeed(double speed);
  void stepTicks(int count);
  void advance(std::chrono::milliseconds span);
  std::int64_t nowMs();

  // Faults for tests.
  void failNextRest(RestFault fault);
  void refuseNextUpgrade(int status);
  // `call` names the request ("buy", "ticks", ...); the delay is in simulated time.
  void delayNextReply(std::string call, std::chrono::milliseconds delay);
  void swallowNextReply(std::string call);
  void sendMalformed(std::optional<ConnectionId> connection, const std::string& text);
  void drop(std::optional<ConnectionId> connection, DropKind kind = DropKind::Abrupt);
  void silence(std::optional<ConnectionId> connection);
  void setChaos(const ChaosKnobs& knobs);
  void setContractEnding(ExpiryUpdate expiry, bool duplicateTerminal);
  void scriptQuotes(const std::string& symbol, std::vector<double> quotes);
  // The symbol's market plays this recording (see Exchange::playRecorded).
  void playRecorded(const std::string& symbol, std::vector<Tick> ticks);
  void setBalance(const std::string& accountId, double balance);
  // The next request of `call` ("buy", "proposal"...) gets this error; an empty message takes the
  // broker's usual one for the code.
  void failNextCall(std::string call, std::string code, std::string message = {});
  // REST calls with the token get 401 from now on, and its open connections `InvalidToken`.
  void revokeToken(std::string token);
  void setMarketClosed(const std::string& symbol, bool closed);
  void setMarketSuspended(const std::string& symbol, bool suspended);

  // Observation: copies taken on the simulator's thread.
  std::vector<ClientFrame> clientFrames();
  std::vector<RestCall> restCalls();
  std::vector<LedgerEntry> ledger();
  std::vector<LedgerEntry> takeEndedBefore(std::int64_t epoch);  // see Exchange
  std::optional<double> balance(const std::string& accountId);
  std::vector<ConnectionInfo> connections();
  std::optional<Tick> lastTick(const std::string& symbol);
  void clearObservations();
  // How many frames the simulator has written to its connections so far.
  std::uint64_t framesSent();
  // Waits, in real time, until a client frame that `match` accepts has arrived.
  bool waitForClientFrame(const std::function<bool(const ClientFrame&)>& match,
                          std::chrono::milliseconds timeout);

  // Runs `fn` on the simulator's thread with its exchange and waits for it; exceptions come back.
  void run(const std::function<void(Exchange&)>& fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nalvor::sim
