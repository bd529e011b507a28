#include "sim/control.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <set>
#include <sstream>

#include "platform/error.h"
#include "platform/log.h"

namespace nalvor::sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxLine = std::size_t{64} * 1024;

constexpr std::string_view kHelp =
    "now | pause | resume | speed X | step [N] | advance MS | drop [all|ID] [abrupt|close] | "
    "silence [all|ID] | "
    "rest-fail STATUS [BODY] | rest-fail-hex STATUS HEX | refuse-upgrade STATUS | delay CALL MS | "
    "swallow CALL | fail-next CALL CODE [MESSAGE] | rest-limit [SECONDS] | revoke-token TOKEN | "
    "market-closed SYMBOL on|off | market-suspended SYMBOL on|off | "
    "malformed [all|ID] [TEXT] | chaos KEY=VALUE... (drop_every, malformed, delayed, delay_ms, "
    "rest_failures) | ending none|open|result [duplicate] | quotes SYMBOL Q... | "
    "set-balance ACCOUNT VALUE | frames | rest-calls | ledger | balances | connections | "
    "tick SYMBOL | clear | help";

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> result;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

double number(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw Error("not a number: " + text);
  }
  return value;
}

std::int64_t whole(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw Error("not a whole number: " + text);
  }
  return value;
}

// The bytes written as pairs of hex digits: a body that is not text, which a line cannot carry.
std::string bytesOfHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw Error("hex bytes come in pairs of digits: " + hex);
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (error != std::errc{} || end != hex.data() + i + 2) throw Error("not hex: " + hex);
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// "all" (or nothing) means every connection.
std::optional<ConnectionId> target(const std::vector<std::string>& args, std::size_t index) {
  if (args.size() <= index || args[index] == "all") return std::nullopt;
  return static_cast<ConnectionId>(whole(args[index]));
}

// The text after the first `count` words of the line.
std::string rest(std::string_view line, std::size_t count) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < count; ++i) {
    position = line.find_first_not_of(" \t", position);
    if (position == std::string_view::npos) return {};
    position = line.find_first_of(" \t", position);
    if (position == std::string_view::npos) return {};
  }
  position = line.find_first_not_of(" \t", position);
  return position == std::string_view::npos ? std::string() : std::string(line.substr(position));
}

Doc tickDoc(const Tick& tick) { return {{"epoch", tick.epoch}, {"quote", tick.quote}}; }

Doc execute(Simulator& simulator, std::string_view line) {
  auto args = words(line);
  if (args.empty()) throw Error("empty command");
  const std::string& command = args[0];
  auto need = [&](std::size_t count) {
    if (args.size() < count + 1)
      throw Error(command + " needs " + std::to_string(count) + " argument(s)");
  };
  Doc answer = {{"ok", true}};

  if (command == "help") {
    answer["commands"] = kHelp;
  } else if (command == "now") {
    answer["now_ms"] = simulator.nowMs();
  } else if (command == "pause") {
    simulator.pause();
  } else if (command == "resume") {
    simulator.resume();
  } else if (command == "speed") {
    need(1);
    simulator.setSpeed(number(args[1]));
  } else if (command == "step") {
    simulator.stepTicks(args.size() > 1 ? static_cast<int>(whole(args[1])) : 1);
    answer["now_ms"] = simulator.nowMs();
  } else if (command == "advance") {
    need(1);
    simulator.advance(std::chrono::milliseconds(whole(args[1])));
    answer["now_ms"] = simulator.nowMs();
  } else if (command == "drop") {
    auto kind = args.size() > 2 && args[2] == "close" ? DropKind::CloseFrame : DropKind::Abrupt;
    simulator.drop(target(args, 1), kind);
  } else if (command == "silence") {
    simulator.silence(target(args, 1));
  } else if (command == "rest-fail") {
    need(1);
    RestFault fault{static_cast<int>(whole(args[1])), std::nullopt};
    if (auto body = rest(line, 2); !body.empty()) fault.body = body;
    simulator.failNextRest(fault);
  } else if (command == "rest-fail-hex") {
    need(2);
    simulator.failNextRest({static_cast<int>(whole(args[1])), bytesOfHex(args[2])});
  } else if (command == "refuse-upgrade") {
    need(1);
    simulator.refuseNextUpgrade(static_cast<int>(whole(args[1])));
  } else if (command == "delay") {
    need(2);
    simulator.delayNextReply(args[1], std::chrono::milliseconds(whole(args[2])));
  } else if (command == "swallow") {
    need(1);
    simulator.swallowNextReply(args[1]);
  } else if (command == "fail-next") {
    need(2);
    simulator.failNextCall(args[1], args[2], rest(line, 3));
  } else if (command == "rest-limit") {
    RestFault fault{429, std::nullopt};
    if (args.size() > 1) fault.retryAfterSeconds = static_cast<int>(whole(args[1]));
    simulator.failNextRest(fault);
  } else if (command == "revoke-token") {
    need(1);
    simulator.revokeToken(args[1]);
  } else if (command == "market-closed") {
    need(2);
    if (args[2] != "on" && args[2] != "off") throw Error("market-closed takes on or off");
    simulator.setMarketClosed(args[1], args[2] == "on");
  } else if (command == "market-suspended") {
    need(2);
    if (args[2] != "on" && args[2] != "off") throw Error("market-suspended takes on or off");
    simulator.setMarketSuspended(args[1], args[2] == "on");
  } else if (command == "malformed") {
    auto text = rest(line, 2);
    simulator.sendMalformed(target(args, 1), text.empty() ? R"({"msg_type":"tick",)" : text);
  } else if (command == "chaos") {
    ChaosKnobs knobs;
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto equals = args[i].find('=');
      if (equals == std::string::npos) throw Error("chaos takes KEY=VALUE, not " + args[i]);
      std::string key = args[i].substr(0, equals);
      std::string value = args[i].substr(equals + 1);
      if (key == "drop_every") {
        knobs.dropEveryContracts = static_cast<int>(whole(value));
      } else if (key == "malformed") {
        knobs.malformedFrameRate = number(value);
      } else if (key == "delayed") {
        knobs.delayedReplyRate = number(value);
      } else if (key == "delay_ms") {
        knobs.replyDelayMs = whole(value);
      } else if (key == "rest_failures") {
        knobs.restFailureRate = number(value);
      } else {
        throw Error("unknown chaos knob " + key);
      }
    }
    simulator.setChaos(knobs);
  } else if (command == "ending") {
    need(1);
    ExpiryUpdate expiry = ExpiryUpdate::None;
    if (args[1] == "open") {
      expiry = ExpiryUpdate::Open;
    } else if (args[1] == "result") {
      expiry = ExpiryUpdate::WithResult;
    } else if (args[1] != "none") {
      throw Error("ending takes none, open or result");
    }
    simulator.setContractEnding(expiry, args.size() > 2 && args[2] == "duplicate");
  } else if (command == "quotes") {
    need(2);
    std::vector<double> quotes;
    for (std::size_t i = 2; i < args.size(); ++i) quotes.push_back(number(args[i]));
    simulator.scriptQuotes(args[1], std::move(quotes));
  } else if (command == "set-balance") {
    need(2);
    simulator.setBalance(args[1], number(args[2]));
  } else if (command == "frames") {
    Doc frames = Doc::array();
    for (const auto& frame : simulator.clientFrames()) {
      frames.push_back({{"connection", frame.connection},
                        {"at_ms", frame.atMs},
                        {"text", platform::redactSecrets(frame.text)}});
    }
    answer["frames"] = std::move(frames);
  } else if (command == "rest-calls") {
    Doc calls = Doc::array();
    for (const auto& call : simulator.restCalls()) {
      Doc headers = Doc::object();
      for (const auto& [name, value] : call.headers) headers[name] = platform::redactSecrets(value);
      calls.push_back({{"method", call.method},
                       {"target", platform::redactSecrets(call.target)},
                       {"headers", std::move(headers)},
                       {"status", call.status},
                       {"at_ms", call.atMs}});
    }
    answer["rest_calls"] = std::move(calls);
  } else if (command == "ledger") {
    Doc contracts = Doc::array();
    for (const auto& entry : simulator.ledger()) {
      Doc item = {{"contract_id", entry.contractId},
                  {"account_id", entry.accountId},
                  {"contract_type", entry.contractType},
                  {"symbol", entry.symbol},
                  {"stake", entry.stake},
                  {"payout", entry.payout},
                  {"purchase_time", entry.purchaseEpoch},
                  {"status", entry.status},
                  {"sell_price", entry.sellPrice}};
      if (entry.digit >= 0) item["digit"] = entry.digit;
      if (entry.entry) item["entry"] = tickDoc(*entry.entry);
      if (entry.exit) item["exit"] = tickDoc(*entry.exit);
      contracts.push_back(std::move(item));
    }
    answer["contracts"] = std::move(contracts);
  } else if (command == "balances") {
    Doc balances = Doc::object();
    simulator.run([&](Exchange& exchange) {
      for (const auto& [id, value] : exchange.balances()) balances[id] = value;
    });
    answer["balances"] = std::move(balances);
  } else if (command == "connections") {
    Doc list = Doc::array();
    for (const auto& info : simulator.connections()) {
      list.push_back({{"id", info.id},
                      {"account_id", info.accountId},
                      {"open", info.open},
                      {"subscriptions", info.subscriptions},
                      {"silent", info.silent}});
    }
    answer["connections"] = std::move(list);
  } else if (command == "tick") {
    need(1);
    auto tick = simulator.lastTick(args[1]);
    if (!tick) throw Error("unknown symbol " + args[1]);
    answer["tick"] = tickDoc(*tick);
  } else if (command == "clear") {
    simulator.clearObservations();
  } else {
    throw Error("unknown command " + command + "; try help");
  }
  return answer;
}

}  // namespace

std::string controlCommand(Simulator& simulator, std::string_view line) {
  try {
    return execute(simulator, line).dump(-1, ' ', false, Doc::error_handler_t::replace);
  } catch (const std::exception& e) {
    Doc answer = {{"ok", false}, {"error", e.what()}};
    return answer.dump(-1, ' ', false, Doc::error_handler_t::replace);
  }
}

struct ControlChannel::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& context, Simulator& sim)
      : io(context), simulator(sim), acceptor(context) {}

  asio::io_context& io;
  Simulator& simulator;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::set<std::shared_ptr<tcp::socket>> clients;

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      try {
        co_await acceptor.async_accept(*socket, asio::use_awaitable);
      } catch (const boost::system::system_error&) {
        co_return;
      }
      clients.insert(socket);
      asio::co_spawn(io, serve(socket), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    auto self = shared_from_this();
    std::string buffer;
    try {
      for (;;) {
        auto length = co_await asio::async_read_until(
            *socket, asio::dynamic_buffer(buffer, kMaxLine), '\n', asio::use_awaitable);
        std::string line = buffer.substr(0, length);
        buffer.erase(0, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::string answer = controlCommand(simulator, line) + "\n";
        co_await asio::async_write(*socket, asio::buffer(answer), asio::use_awaitable);
      }
    } catch (const boost::system::system_error&) {
      // The controller hung up, or sent a line that is too long.
    }
    clients.erase(socket);
  }

  void close() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (const auto& client : clients) client->close(ignored);
  }
};

ControlChannel::ControlChannel(asio::io_context& io, Simulator& simulator, std::uint16_t port)
    : impl_(std::make_shared<Impl>(io, simulator)) {
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code error;
  impl_->acceptor.open(endpoint.protocol(), error);
  if (!error) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw Error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(io, impl_->acceptLoop(), asio::detached);
}

ControlChannel::~ControlChannel() { close(); }

std::uint16_t ControlChannel::port() const { return impl_->port; }

void ControlChannel::close() { impl_->close(); }

}  // namespace nalvor::sim
