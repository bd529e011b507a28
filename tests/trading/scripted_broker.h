#pragma once
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker_client.h"
#include "fake_network.h"
#include "platform/clock.h"

namespace nalvor::trading::testing {

// The far side of a real BrokerClient: the two REST answers of a connect, and a socket that
// records every frame the client writes and answers each request as the test's script says.
class ScriptedBroker {
 public:
  // How the broker answers one request; no answer at all when it gives none. The answer gets the
  // request's req_id.
  using Script = std::function<std::optional<Json>(const Json& request)>;

  ScriptedBroker(boost::asio::io_context& io, platform::VirtualClock& clock);
  ~ScriptedBroker();

  // A connected client, its connect completed.
  std::shared_ptr<broker::BrokerClient> connect();

  // By default every proposal is quoted at its amount as "P<n>", every buy opens contract
  // 1000 + n, every subscription is acknowledged with an "open" update, and the account has no
  // open contracts and no ended ones.
  Script onProposal;
  Script onBuy;
  Script onContract;
  Script onPortfolio;
  Script onProfitTable;

  // The requests of one kind ("proposal", "buy", "proposal_open_contract", "portfolio",
  // "profit_table"), in the order sent.
  std::vector<Json> sent(const std::string& kind) const;
  std::vector<std::string> sentFrames(const std::string& kind) const;
  // Delivers a message from the broker and lets the client handle it.
  void push(const Json& message);
  // A contract update with this status and profit.
  void update(const Json& contractId, const std::string& status, const Json& profit);
  // Answers a request the script left unanswered.
  void answer(const Json& request, Json reply);
  // Ends the connection the way a dropped network does.
  void drop();

  static Json quote(const Json& request, const std::string& id);
  static Json brokerError(const std::string& msgType, const std::string& message);

 private:
  void received(const std::string& frame);
  // The socket the client opened last, when it is open.
  support::FakeSocket* openSocket();

  boost::asio::io_context& io_;
  platform::VirtualClock& clock_;
  support::FakeHttp http_;
  support::FakeSockets sockets_;
};

}  // namespace nalvor::trading::testing
