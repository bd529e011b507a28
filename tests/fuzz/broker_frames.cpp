// Frames from the broker, through the socket's message handler of a connected client that has a
// proposal, a buy, the two calls of the symbol list and a tick history waiting and follows the
// ticks, the balance and one contract. The input is cut into frames at each newline; "$P", "$B",
// "$S", "$C" and "$H" stand for the req_id of the waiting proposal, buy, `active_symbols`,
// `contracts_for` and `ticks_history`, "$L" for the buy of the input before, which has timed out,
// so replies and late replies can match.
// The client renews a connection that falls silent, and a renewal must open a new socket; a
// rejected token closes the client for good, and the next input connects a new one.
// No frame may crash the client, grow the tick history past 50, or fail an operation with anything
// but nalvor::Error; every status the client reports and every error's message, both shown in the
// status line, must be well-formed UTF-8.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "broker/broker_client.h"
#include "fake_network.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "view_text.h"

namespace {

using nalvor::Json;
namespace platform = nalvor::platform;
namespace support = nalvor::support;

// A failure that is not nalvor::Error escaped an operation: a reply was read carelessly.
void requireBrokerError(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const nalvor::Error& e) {
    nalvor::fuzz::requireViewText(std::string("Failed: ") + e.what());
  } catch (...) {
    __builtin_trap();
  }
}

struct Connected {
  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  support::FakeHttp http{io};
  support::FakeSockets sockets;
  std::shared_ptr<nalvor::broker::BrokerClient> client = nalvor::broker::BrokerClient::create(
      {clock, http, sockets, support::kFakeRestBase, [] { return 0.0; }}, "fuzz-token", "1");
  std::size_t ticksSeen = 0;
  std::string previousBuyReq = "0";

  Connected() {
    // Only the newest frame is kept, so a long run holds no growing record.
    sockets.framesKept = 1;
    boost::asio::co_spawn(io, client->connect("demo", nalvor::fuzz::requireViewText),
                          requireBrokerError);
    clock.settle();
    sockets.newest().accept();
    clock.settle();
    answerLast(client->subscribeTicks("R_10", [this](std::span<const double> history) {
      if (history.size() > 50) __builtin_trap();
      ++ticksSeen;
    }));
    answerLast(client->subscribeBalance([](double, const std::string&) {}));
    answerLast(client->subscribeContract(Json(4711), [](const nalvor::broker::ContractUpdate&) {}));
  }

  // Starts a subscription and answers it at once with an empty good reply.
  template <class T>
  void answerLast(boost::asio::awaitable<T> operation) {
    boost::asio::co_spawn(io, std::move(operation),
                          [](std::exception_ptr e, auto...) { requireBrokerError(e); });
    clock.settle();
    Json reply{{"req_id", lastReqId()}};
    sockets.newest().handlers.onMessage(reply.dump());
    clock.settle();
  }

  // The client renews a connection whose broker fell silent (inputs answer no heartbeat and may
  // stop the ticks); the far end lets the new socket open, as the broker would.
  void keepConnected() {
    for (int waited = 0; waited < 120 && !sockets.newest().isOpen(); ++waited) {
      if (auto& newest = sockets.newest(); !newest.closedByClient) {
        newest.accept();
        clock.settle();
      } else {
        clock.advance(std::chrono::seconds(1));
      }
    }
    if (!sockets.newest().isOpen()) __builtin_trap();
    // A long run keeps no record of the sockets it left.
    sockets.created.erase(sockets.created.begin(), sockets.created.end() - 1);
  }

  std::int64_t lastReqId() const {
    return Json::parse(sockets.newest().frames.back()).at("req_id").get<std::int64_t>();
  }
};

void replaceAll(std::string& text, std::string_view marker, const std::string& value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), value);
    at += value.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Connected* world = new Connected;  // lives for the whole run, as a client does
  // A client whose token the broker rejected stays closed: the trader connects anew.
  if (world->client->tokenRejected()) {
    world->client->close();
    delete world;
    world = new Connected;
  }
  auto& w = *world;
  // A rate limit holds back the calls of its family for up to a minute; the next input waits it
  // out, as the trader's next trade would.
  for (const char* call : {"proposal", "buy"}) {
    while (auto wait = w.client->rateLimitWait(call)) w.clock.advance(*wait);
  }
  w.keepConnected();
  auto& socket = w.sockets.newest();
  if (!socket.isOpen()) __builtin_trap();

  nalvor::broker::ProposalParams params{"R_10", "CALL", 1, 5, "t", std::nullopt};
  boost::asio::co_spawn(
      w.io, w.client->getProposal(params),
      [](std::exception_ptr e, const nalvor::broker::Proposal&) { requireBrokerError(e); });
  w.clock.settle();
  const auto proposalReq = std::to_string(w.lastReqId());
  boost::asio::co_spawn(
      w.io, w.client->buy(Json("p-1"), 1.95),
      [](std::exception_ptr e, const nalvor::broker::BuyResult&) { requireBrokerError(e); });
  w.clock.settle();
  const auto buyReq = std::to_string(w.lastReqId());
  boost::asio::co_spawn(w.io, w.client->activeSymbols(),
                        [](std::exception_ptr e, const std::vector<nalvor::broker::ActiveSymbol>&) {
                          requireBrokerError(e);
                        });
  w.clock.settle();
  const auto symbolsReq = std::to_string(w.lastReqId());
  boost::asio::co_spawn(
      w.io, w.client->contractsFor("R_10"),
      [](std::exception_ptr e, const std::vector<nalvor::broker::OfferedContract>&) {
        requireBrokerError(e);
      });
  w.clock.settle();
  const auto offersReq = std::to_string(w.lastReqId());
  boost::asio::co_spawn(
      w.io, w.client->fetchTickHistory("R_100", 1000),
      [](std::exception_ptr e, const nalvor::broker::TickHistory&) { requireBrokerError(e); });
  w.clock.settle();
  const auto historyReq = std::to_string(w.lastReqId());

  std::string input(reinterpret_cast<const char*>(data), size);
  replaceAll(input, "$P", proposalReq);
  replaceAll(input, "$B", buyReq);
  replaceAll(input, "$S", symbolsReq);
  replaceAll(input, "$C", offersReq);
  replaceAll(input, "$H", historyReq);
  replaceAll(input, "$L", w.previousBuyReq);
  w.previousBuyReq = buyReq;
  std::string_view rest(input);
  while (true) {
    auto end = rest.find('\n');
    socket.handlers.onMessage(rest.substr(0, end));
    w.clock.settle();
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (w.client->tickHistory().size() > 50) __builtin_trap();
  // Whatever was not answered times out now, so nothing waits across inputs.
  w.clock.advance(std::chrono::seconds(11));
  return 0;
}
