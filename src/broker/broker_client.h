#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/http.h"
#include "platform/numbers.h"
#include "platform/websocket.h"

namespace nalvor::broker {

using nalvor::Json;
using StatusCallback = std::function<void(const std::string&)>;
using TickCallback = std::function<void(const std::vector<double>&)>;
using BalanceCallback = std::function<void(double balance, const std::string& currency)>;
using ContractUpdateHandler = std::function<void(const Json& update)>;

// What a client needs from the world: the core's clock, the host's HTTP facility, the WebSocket
// client, and the base address of the broker's trading REST API ("https://api.derivws.com").
struct BrokerServices {
  platform::Clock& clock;
  platform::HttpClient& http;
  platform::WebSocketFactory& sockets;
  std::string restBase;
};

struct ProposalParams {
  std::string symbol;
  std::string contractType;
  double stake = 0;
  int duration = 0;
  std::string durationUnit;
  std::optional<std::string> barrier;
};

struct Proposal {
  Json id;
  double askPrice = 0;
};

struct BuyResult {
  Json contractId;
};

// The system's one link to the broker: account lookup, one-time address, the WebSocket with
// heartbeat and reconnection, request numbering, the streams and the contract operations.
// Lives on the core's event loop; callbacks are called there.
class BrokerClient : public std::enable_shared_from_this<BrokerClient> {
 public:
  static std::shared_ptr<BrokerClient> create(BrokerServices services, std::string token,
                                              std::string appId);
  ~BrokerClient();

  boost::asio::awaitable<void> connect(std::string accountType, StatusCallback onStatusChange);
  void startHeartbeat();
  void stopHeartbeat();
  boost::asio::awaitable<Json> send(Json request);
  void handleMessage(const Json& message);
  boost::asio::awaitable<void> subscribeTicks(std::string symbol, TickCallback onTick);
  boost::asio::awaitable<void> subscribeBalance(BalanceCallback onBalance);

  boost::asio::awaitable<Proposal> getProposal(ProposalParams params);
  boost::asio::awaitable<BuyResult> buy(Json proposalId, double price);
  boost::asio::awaitable<void> subscribeContract(Json contractId, ContractUpdateHandler handler);

  // Cancels the client's timers, closes its socket and ends its reconnection cycle; after this
  // the client reports nothing more.
  void close();

  const std::vector<double>& tickHistory() const;
  bool isOpen() const;

 private:
  struct State;
  BrokerClient(BrokerServices services, std::string token, std::string appId);
  std::unique_ptr<State> state_;
};

}  // namespace nalvor::broker
