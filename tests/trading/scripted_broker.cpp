#include "scripted_broker.h"

#include <boost/asio/post.hpp>
#include <stdexcept>

#include "platform/async.h"

namespace nalvor::trading::testing {

namespace asio = boost::asio;

class ScriptedBroker::Http final : public platform::HttpClient {
 public:
  explicit Http(asio::io_context& io) : io_(io) {}
  void request(platform::HttpRequest request, Callback done) override {
    platform::HttpResponse response{
        200, request.method == "GET" ? R"({"data":[{"account_type":"demo","account_id":"DOT1"}]})"
                                     : R"({"data":{"url":"wss://broker.test/ws?otp=x"}})"};
    asio::post(io_, [done = std::move(done), response] { done({response, ""}); });
  }

 private:
  asio::io_context& io_;
};

class ScriptedBroker::Sockets final : public platform::WebSocketFactory {
 public:
  Sockets(asio::io_context& io, ScriptedBroker& broker) : io_(io), broker_(broker) {}

  std::shared_ptr<platform::WebSocket> open(const std::string&,
                                            platform::WebSocketHandlers handlers) override {
    socket_ = std::make_shared<Socket>(*this);
    handlers_ = std::move(handlers);
    asio::post(io_, [this, socket = socket_] {
      if (socket != socket_) return;
      socket->open = true;
      handlers_.onOpen();
    });
    return socket_;
  }

  void deliver(const Json& message) {
    if (socket_ && socket_->open) handlers_.onMessage(message.dump());
  }

  void drop() {
    if (!socket_ || !socket_->open) return;
    socket_->open = false;
    handlers_.onClose();
  }

  std::vector<std::string> frames;

 private:
  struct Socket final : platform::WebSocket {
    explicit Socket(Sockets& owner) : owner(owner) {}
    bool isOpen() const override { return open; }
    void send(std::string text) override {
      if (open) owner.received(text);
    }
    void close() override { open = false; }
    Sockets& owner;
    bool open = false;
  };

  void received(const std::string& text) {
    frames.push_back(text);
    Json request = Json::parse(text);
    const std::string& kind = request.begin().key();
    const Script* script = kind == "proposal"                 ? &broker_.onProposal
                           : kind == "buy"                    ? &broker_.onBuy
                           : kind == "proposal_open_contract" ? &broker_.onContract
                           : kind == "portfolio"              ? &broker_.onPortfolio
                           : kind == "profit_table"           ? &broker_.onProfitTable
                                                              : nullptr;
    if (!script || !*script) return;
    if (auto reply = (*script)(request)) broker_.answer(request, std::move(*reply));
  }

  asio::io_context& io_;
  ScriptedBroker& broker_;
  std::shared_ptr<Socket> socket_;
  platform::WebSocketHandlers handlers_;
};

ScriptedBroker::ScriptedBroker(asio::io_context& io, platform::VirtualClock& clock)
    : io_(io),
      clock_(clock),
      http_(std::make_unique<Http>(io)),
      sockets_(std::make_unique<Sockets>(io, *this)) {
  onProposal = [n = 0](const Json& request) mutable {
    return quote(request, "P" + std::to_string(++n));
  };
  onBuy = [n = 0](const Json&) mutable -> std::optional<Json> {
    return Json{{"msg_type", "buy"}, {"buy", {{"contract_id", 1000 + ++n}}}};
  };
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
  auto client = broker::BrokerClient::create({clock_, *http_, *sockets_, "https://broker.test"},
                                             "token", "1234");
  bool connected = false;
  auto run = [&]() -> asio::awaitable<void> {
    auto connecting = client->connect("demo", nullptr);
    co_await std::move(connecting);
    connected = true;
  };
  platform::spawn(io_.get_executor(), run(), [](const std::exception_ptr& failure) {
    throw std::runtime_error("connect failed: " + platform::messageOf(failure));
  });
  clock_.settle();
  if (!connected) throw std::runtime_error("connect did not complete");
  return client;
}

std::vector<std::string> ScriptedBroker::sentFrames(const std::string& kind) const {
  std::vector<std::string> result;
  for (const auto& frame : sockets_->frames) {
    if (Json::parse(frame).begin().key() == kind) result.push_back(frame);
  }
  return result;
}

std::vector<Json> ScriptedBroker::sent(const std::string& kind) const {
  std::vector<Json> result;
  for (const auto& frame : sentFrames(kind)) result.push_back(Json::parse(frame));
  return result;
}

void ScriptedBroker::push(const Json& message) {
  sockets_->deliver(message);
  clock_.settle();
}

void ScriptedBroker::update(const Json& contractId, const std::string& status, const Json& profit) {
  push({{"msg_type", "proposal_open_contract"},
        {"proposal_open_contract",
         {{"contract_id", contractId}, {"status", status}, {"profit", profit}}}});
}

void ScriptedBroker::answer(const Json& request, Json reply) {
  reply["req_id"] = request["req_id"];
  asio::post(io_, [this, reply = std::move(reply)] { sockets_->deliver(reply); });
}

void ScriptedBroker::drop() {
  sockets_->drop();
  clock_.settle();
}

Json ScriptedBroker::quote(const Json& request, const std::string& id) {
  return {{"msg_type", "proposal"}, {"proposal", {{"id", id}, {"ask_price", request["amount"]}}}};
}

Json ScriptedBroker::brokerError(const std::string& msgType, const std::string& message) {
  return {{"msg_type", msgType},
          {"error", {{"code", "InputValidationFailed"}, {"message", message}}}};
}

}  // namespace nalvor::trading::testing
