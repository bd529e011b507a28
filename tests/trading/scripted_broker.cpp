/*
 * Plays the broker's end of a connection in memory, so that a real client can be tested without a
 * network. Frames the client sends are parsed and handed to a replaceable script for their kind,
 * and the reply goes back through the event loop to whichever socket is then open. Tests can also
 * push messages nobody asked for, drop the connection and read back what was sent. Settling the
 * clock runs the pending work, so effects are visible when those calls return.
 */
#include "scripted_broker.h"

#include <boost/asio/post.hpp>
#include <stdexcept>

#include "platform/async.h"

namespace nalvor::trading::testing {

namespace asio = boost::asio;

// The socket callbacks hold this object's address, so it must stay in place while the sockets and
// the loop can still call them.
ScriptedBroker::ScriptedBroker(asio::io_context& io, platform::VirtualClock& clock)
    : io_(io), clock_(clock), http_(io) {
  // The far end answers the handshake on the loop; only the client's newest socket opens.
  sockets_.onOpen = [this](const std::shared_ptr<support::FakeSocket>& socket) {
    // Whether the socket is still wanted is decided when the handler runs: one that the client
    // closed or replaced in the meantime is never accepted.
    asio::post(io_, [this, socket] {
      if (socket == sockets_.created.back() && !socket->closedByClient) socket->accept();
    });
  };
  sockets_.onSend = [this](const std::string& frame) { received(frame); };
  // The counter lives in the closure, so ids run P1, P2 and so on for each broker object, apart
  // from the contract ids, which start at 1001.
  onProposal = [n = 0](const Json& request) mutable {
    return quote(request, "P" + std::to_string(++n));
  };
  onBuy = [n = 0](const Json&) mutable -> std::optional<Json> {
    return Json{{"msg_type", "buy"}, {"buy", {{"contract_id", 1000 + ++n}}}};
  };
  // Contracts stay open at zero profit until a test settles them through update().
  onContract = [](const Json& request) -> std::optional<Json> {
    return Json{{"msg_type", "proposal_open_contract"},
                {"proposal_open_contract",
                 {{"contract_id", request["contract_id"]}, {"status", "open"}, {"profit", "0"}}},
                {"subscription", {{"id", "sub"}}}};
  };
  onPortfolio = [](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "portfolio"}, {"portfolio", {{"contracts", Json::array()}}}};
  };
  onProfitTable = [](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "profit_table"},
                {"profit_table", {{"count", 0}, {"transactions", Json::array()}}}};
  };
}

ScriptedBroker::~ScriptedBroker() = default;

std::shared_ptr<broker::BrokerClient> ScriptedBroker::connect() {
  auto client = broker::BrokerClient::create({clock_, http_, sockets_, support::kFakeRestBase},
                                             "token", "1234");
  bool connected = false;
  // The coroutine reaches its captures through this closure, so it needs a name: a temporary
  // lambda would be gone before the coroutine resumed.
  auto run = [&]() -> asio::awaitable<void> {
    auto connecting = client->connect("demo", nullptr);
    co_await std::move(connecting);
    connected = true;
  };
  platform::spawn(io_.get_executor(), run(), [](const std::exception_ptr& failure) {
    throw std::runtime_error("connect failed: " + platform::messageOf(failure));
  });
  clock_.settle();
  // A handshake still waiting after the loop has settled becomes an error here instead of a
  // half-connected client in the test.
  if (!connected) throw std::runtime_error("connect did not complete");
  return client;
}

void ScriptedBroker::received(const std::string& frame) {
  Json request = Json::parse(frame);
  // The kind is the first key, which relies on Json keeping the order the client wrote: sorted, a
  // proposal's "amount" would come before "proposal".
  const std::string& kind = request.begin().key();
  // A broker that left the heartbeat unanswered would have its connection renewed.
  if (kind == "ping") {
    Json pong = {{"msg_type", "ping"}, {"ping", "pong"}};
    if (request.contains("req_id")) pong["req_id"] = request["req_id"];
    asio::post(io_, [this, pong = std::move(pong)] {
      if (auto* socket = openSocket()) socket->receive(pong.dump());
    });
    return;
  }
  const Script* script = kind == "proposal"                 ? &onProposal
                         : kind == "buy"                    ? &onBuy
                         : kind == "proposal_open_contract" ? &onContract
                         : kind == "portfolio"              ? &onPortfolio
                         : kind == "profit_table"           ? &onProfitTable
                                                            : nullptr;
  // A request gets no reply if its kind is unknown, its script is empty or the script returns
  // nothing, which lets a test play a silent broker.
  if (!script || !*script) return;
  if (auto reply = (*script)(request)) answer(request, std::move(*reply));
}

// The pointer is borrowed and null without an open connection, so callers look it up afresh for
// each message.
support::FakeSocket* ScriptedBroker::openSocket() {
  if (sockets_.created.empty() || !sockets_.newest().isOpen()) return nullptr;
  return &sockets_.newest();
}

std::vector<std::string> ScriptedBroker::sentFrames(const std::string& kind) const {
  std::vector<std::string> result;
  for (const auto& frame : sockets_.allFrames()) {
    if (Json::parse(frame).begin().key() == kind) result.push_back(frame);
  }
  return result;
}

std::vector<Json> ScriptedBroker::sent(const std::string& kind) const {
  std::vector<Json> result;
  for (const auto& frame : sentFrames(kind)) result.push_back(Json::parse(frame));
  return result;
}

// With no open socket the message is lost, but the loop still settles.
void ScriptedBroker::push(const Json& message) {
  if (auto* socket = openSocket()) socket->receive(message.dump());
  clock_.settle();
}

void ScriptedBroker::update(const Json& contractId, const std::string& status, const Json& profit) {
  push({{"msg_type", "proposal_open_contract"},
        {"proposal_open_contract",
         {{"contract_id", contractId}, {"status", status}, {"profit", profit}}}});
}

void ScriptedBroker::answer(const Json& request, Json reply) {
  // The client's request id is copied over anything the script set, so scripts can ignore it; the
  // request must carry one.
  reply["req_id"] = request["req_id"];
  // Posting delivers the reply after the client's send has returned, not in the middle of it.
  asio::post(io_, [this, reply = std::move(reply)] {
    if (auto* socket = openSocket()) socket->receive(reply.dump());
  });
}

void ScriptedBroker::drop() {
  if (auto* socket = openSocket()) socket->drop();
  clock_.settle();
}

// The asking price repeats the requested amount, so a quote costs exactly the stake.
Json ScriptedBroker::quote(const Json& request, const std::string& id) {
  return {{"msg_type", "proposal"}, {"proposal", {{"id", id}, {"ask_price", request["amount"]}}}};
}

// Meant to be returned from a script, with msgType naming the kind of request refused.
Json ScriptedBroker::brokerError(const std::string& msgType, const std::string& message) {
  return {{"msg_type", msgType},
          {"error", {{"code", "InputValidationFailed"}, {"message", message}}}};
}

}  // namespace nalvor::trading::testing
