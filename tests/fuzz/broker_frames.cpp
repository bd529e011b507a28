// Frames from the broker, through the socket's message handler of a connected client that has a
// proposal, a buy, the two calls of the symbol list, a tick history and the account's two listings
// waiting and follows the ticks, the balance and one contract. The input is cut into frames at
// each newline; "$P", "$B", "$S", "$C", "$H", "$O" and "$T" stand for the req_id of the waiting
// proposal, buy, `active_symbols`, `contracts_for`, `ticks_history`, `portfolio` and
// `profit_table`, "$L" and "$Q" for the buy and the portfolio of the input before, which have timed
// out, so replies and late replies can match.
// The client renews a connection that falls silent, and a renewal must open a new socket; a
// rejected token closes the client for good, and the next input connects a new one.
// No frame may crash the client, grow the tick history past 50, or fail an operation with anything
// but nalvor::Error; every status the client reports and every error's message, both shown in the
// status line, must be well-formed UTF-8. A listing the client read from its frame must be what
// the document readers make of the same text, wherever both can read it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker_client.h"
#include "broker/frame_reader.h"
#include "broker/messages.h"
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

// Every member of each contract, the id as the broker wrote it; a price no number is written as
// null, the same for both readings.
std::string describe(const std::vector<nalvor::broker::OpenContract>& contracts) {
  Json described = Json::array();
  for (const auto& c : contracts) {
    for (const auto* text : {&c.contractType, &c.symbol, &c.shortcode, &c.appId}) {
      nalvor::fuzz::requireViewText(*text);
    }
    described.push_back(
        {c.contractId, c.contractType, c.symbol, c.buyPrice, c.purchaseTime, c.shortcode, c.appId});
  }
  return described.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A listing's request and what became of it by the end of the input's frames.
struct Listing {
  std::string reqId;
  bool finished = false;
  std::string error;
  std::string contracts;
  bool tableEnd = false;
  std::optional<std::int64_t> earliest;

  void take(std::exception_ptr failure, const std::vector<nalvor::broker::OpenContract>& open) {
    finished = true;
    if (failure) return fail(failure);
    contracts = describe(open);
  }
  void take(std::exception_ptr failure, const nalvor::broker::EndedContracts& page) {
    finished = true;
    if (failure) return fail(failure);
    contracts = describe(page.contracts);
    tableEnd = page.tableEnd;
    earliest = page.earliest;
  }
  void fail(std::exception_ptr failure) {
    requireBrokerError(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
};

// The line the client takes as the reply to `reqId`, as it reads them in order: the first it can
// read that carries that number and, for a refusal, that is a document too. None when none
// does, or when a rejected token stopped the client before it.
std::optional<std::string_view> replyTo(const std::vector<std::string_view>& lines,
                                        std::int64_t reqId) {
  nalvor::broker::FrameReader reader;
  nalvor::broker::Frame frame;
  std::string failure;
  for (auto line : lines) {
    if (!reader.read(line, frame, failure) || !frame.isObject) continue;
    if (frame.reqId == reqId) {
      if (!frame.hasError || Json::accept(line)) return line;
    }
    if (frame.errorCode == "InvalidToken") return std::nullopt;
  }
  return std::nullopt;
}

// The document readers' reading of the listing's reply, beside the client's. A reply the
// document reader cannot read, a refusal (the client reads it with the same reader) and a text
// with a \u escape (the frame reader takes member names as written, and one so written may spell
// a name it reads) are not compared.
template <class Reading>
void requireSameListing(const Listing& listing, const std::vector<std::string_view>& lines,
                        Reading reading) {
  auto reply = replyTo(lines, std::stoll(listing.reqId));
  if (!reply) return;
  if (!listing.finished) __builtin_trap();
  if (reply->find("\\u") != std::string_view::npos || !Json::accept(*reply)) return;
  const Json document = Json::parse(*reply);
  if (document.contains("error") && !document["error"].is_null()) return;
  Listing expected{listing.reqId};
  try {
    expected.take(nullptr, reading(document));
  } catch (...) {
    expected.fail(std::current_exception());
  }
  if (expected.error != listing.error || expected.contracts != listing.contracts ||
      expected.tableEnd != listing.tableEnd || expected.earliest != listing.earliest) {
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
  std::string previousPortfolioReq = "0";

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
  for (const char* call : {"proposal", "buy", "portfolio"}) {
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
  auto open = std::make_shared<Listing>();
  boost::asio::co_spawn(
      w.io, w.client->portfolio([](const std::vector<nalvor::broker::OpenContract>& late) {
        (void)describe(late);
      }),
      [open](std::exception_ptr e, const std::vector<nalvor::broker::OpenContract>& listed) {
        open->take(e, listed);
      });
  w.clock.settle();
  open->reqId = std::to_string(w.lastReqId());
  auto ended = std::make_shared<Listing>();
  boost::asio::co_spawn(w.io, w.client->profitTable(0),
                        [ended](std::exception_ptr e, const nalvor::broker::EndedContracts& page) {
                          ended->take(e, page);
                        });
  w.clock.settle();
  ended->reqId = std::to_string(w.lastReqId());

  std::string input(reinterpret_cast<const char*>(data), size);
  replaceAll(input, "$P", proposalReq);
  replaceAll(input, "$B", buyReq);
  replaceAll(input, "$S", symbolsReq);
  replaceAll(input, "$C", offersReq);
  replaceAll(input, "$H", historyReq);
  replaceAll(input, "$O", open->reqId);
  replaceAll(input, "$T", ended->reqId);
  replaceAll(input, "$L", w.previousBuyReq);
  replaceAll(input, "$Q", w.previousPortfolioReq);
  w.previousBuyReq = buyReq;
  w.previousPortfolioReq = open->reqId;
  std::vector<std::string_view> lines;
  std::string_view rest(input);
  while (true) {
    auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    socket.handlers.onMessage(lines.back());
    w.clock.settle();
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (w.client->tickHistory().size() > 50) __builtin_trap();
  requireSameListing(*open, lines, nalvor::broker::readPortfolioReply);
  requireSameListing(*ended, lines, nalvor::broker::readProfitTableReply);
  // Whatever was not answered times out now, so nothing waits across inputs.
  w.clock.advance(std::chrono::seconds(11));
  return 0;
}
