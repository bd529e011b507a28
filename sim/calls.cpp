// The WebSocket calls of the trading connection: each request, checked as the broker checks it,
// answered with the broker's reply or error.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "sim/exchange.h"

namespace nalvor::sim {
namespace {

// Depth is counted by the parser from 0 at the root, so a value directly inside the request object
// is at depth 1. handleFrame refuses a request once anything in it is reported deeper than 16.
constexpr int kMaxDepth = 16;
// Proposals one connection may hold unbought. When callProposal stores number 1001 it drops the
// oldest, so a client that only asks for prices cannot make the table grow without end.
constexpr std::size_t kMaxProposals = 1000;

// The call a request makes is named by its identifier member.
constexpr std::string_view kCalls[] = {"ping",
                                       "time",
                                       "ticks",
                                       "ticks_history",
                                       "balance",
                                       "proposal",
                                       "buy",
                                       "proposal_open_contract",
                                       "portfolio",
                                       "profit_table",
                                       "forget",
                                       "forget_all",
                                       "transaction",
                                       "sell",
                                       "active_symbols",
                                       "contracts_for"};

// The `msg_type` that replies to a call carry. It differs from the call's name for two calls only;
// errors use the same mapping, so a client can sort a failure by the type it expected for the
// answer.
std::string_view messageType(std::string_view call) {
  if (call == "ticks") return "tick";
  if (call == "ticks_history") return "history";
  return call;
}

// Calls that handleFrame refuses with AuthorizationRequired while the connection has no account.
// `proposal` is left out on purpose of the list's use: readTerms can price without an account and
// then assumes USD.
bool needsAccount(std::string_view call) {
  return call == "balance" || call == "buy" || call == "proposal_open_contract" ||
         call == "portfolio" || call == "profit_table" || call == "transaction" || call == "sell";
}

// JSON writers may send 5 as 5.0, so a float without a fraction counts as whole; 5.5, strings,
// booleans and null do not. The 9e15 bound stays below 2^53 (about 9.007e15), up to which a double
// holds each integer exactly, and keeps the cast in wholeValue within range.
bool isWhole(const Doc& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9e15;
}

// Call this only after isWhole has accepted the value: on a string or an object the last line
// would throw. An unsigned number beyond the signed range wraps to a negative one, so
// 18446744073709551615 is read as -1 and fails the callers' tests for values below zero.
std::int64_t wholeValue(const Doc& value) {
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return static_cast<std::int64_t>(value.get<double>());
}

// The test used for the member that names a call, as in `"balance": 1`. Both 1 and 1.0 pass, while
// `true` does not, because JSON booleans are not numbers. isWhole has to come first, since
// wholeValue relies on it.
bool isOne(const Doc& value) { return isWhole(value) && wholeValue(value) == 1; }

// `subscribe` is absent, 0 or 1; anything else is refused.
std::optional<bool> subscribeFlag(const Doc& request) {
  // The result has two layers: an empty optional means the member is malformed, while a held false
  // means no subscription. Callers therefore test `!subscribe` for the error first and read
  // `*subscribe` only afterwards.
  auto it = request.find("subscribe");
  if (it == request.end()) return false;
  if (!isWhole(*it)) return std::nullopt;
  auto value = wholeValue(*it);
  if (value != 0 && value != 1) return std::nullopt;
  return value == 1;
}

// Checks only the form of an id: 32 to 128 letters, digits, underscores or hyphens. callForget
// treats an id that fails here as an input error, but answers a well-formed id that matches no
// stream with 0.
bool validStreamId(const std::string& id) {
  if (id.size() < 32 || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // std::isalnum is undefined for negative values, which a plain char can have for bytes above
    // 127, hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  });
}

// Calls that return the same `group` spend from one shared budget, because checkBudget builds its
// keys from the group and not from the call.
struct Limit {
  std::string_view group;
  int perMinute;
  int perHour;
};

// Pricing, buying, selling and reading open contracts share the trading group: 200 proposals and
// 160 buys within one minute use up its 360. `ping` does not get here, as checkBudget counts it
// separately; a call without a group of its own falls into "other".
Limit limitOf(std::string_view call) {
  if (call == "proposal" || call == "proposal_open_contract" || call == "buy" || call == "sell") {
    return {"trading", 360, 14400};
  }
  if (call == "balance") return {"account", 100, 2000};
  if (call == "portfolio" || call == "profit_table") return {"portfolio", 30, 1500};
  return {"other", 220, 14400};
}

}  // namespace

// Handles one client frame from raw text to reply. The frame is logged, parsed, matched to a call
// and given a reply fault if one is due; then it passes a chain of checks, and dispatch runs only
// if none of them refuses it. A frame for an unknown or closed connection is dropped without a
// trace.
void Exchange::handleFrame(ConnectionId id, std::string_view text) {
  auto* connection = findConnection(id);
  if (!connection || !connection->open) return;
  // Activity and the log are updated before the `silent` test, so a silent connection still counts
  // as active and its frames can still be inspected.
  connection->lastActivityMs = now_;
  clientFrames_.push_back({id, now_, std::string(text)});
  // One frame is added per call, so removing one from the front is enough to keep the log within
  // its limit.
  if (clientFrames_.size() > options_.frameLogLimit) clientFrames_.pop_front();
  // A silent connection gets no reply at all. Leaving here also means that its frames use up no
  // queued fault, no forced failure and no budget.
  if (connection->silent) return;

  // Returning false from the parser callback only drops the deep value; parsing carries on and can
  // still yield an object. Without this flag such a shortened request would be handled as if it
  // were complete.
  bool tooDeep = false;
  // The final `false` turns exceptions off, so malformed text comes back as a discarded value,
  // which is tested below.
  Doc request = Doc::parse(
      text,
      [&](int depth, Doc::parse_event_t, Doc&) {
        if (depth > kMaxDepth) tooDeep = true;
        return depth <= kMaxDepth;
      },
      false);
  // The two refusals below come before any call is known, so they must go out without a reply
  // fault.
  activeFault_.reset();
  if (request.is_discarded() || !request.is_object()) {
    // There is no request object to build the failure from, so an empty one takes its place. The
    // same is done for a request that nests too deeply, whose parsed form has lost its deepest
    // values.
    reply(*connection, failure(Doc::object(), "error",
                               {"InputValidationFailed",
                                "Input validation failed: the request is not a JSON object", ""}));
    return;
  }
  if (tooDeep) {
    reply(*connection, failure(Doc::object(), "error",
                               {"InputValidationFailed",
                                "Input validation failed: the request nests too deeply", ""}));
    return;
  }

  std::string_view call;
  // The order of kCalls decides when a request has several of these members: with both `ping` and
  // `buy` it is a ping. Only whole member names match, so `proposal_open_contract` is not taken
  // for `proposal`.
  for (auto name : kCalls) {
    if (request.contains(name)) {
      call = name;
      break;
    }
  }
  auto fail = [&](std::string_view msgType, const Failure& failed) {
    reply(*connection, failure(request, msgType, failed));
  };

  // What happens to this request's replies is settled once, before it is handled.
  if (!call.empty()) {
    // A fault queued for this call is taken first, in queue order, and one request takes one
    // fault. The random delay is tried only when none is queued. The queued fault is spent even if
    // a check below then refuses the request; a request with no recognised call spends none.
    if (auto it = replyFaults_.find(call); it != replyFaults_.end() && !it->second.empty()) {
      activeFault_ = it->second.front();
      it->second.pop_front();
    } else if (chance(chaos_.delayedReplyRate)) {
      activeFault_ = ReplyFault{false, chaos_.replyDelayMs};
    }
  }

  // The first check that fails gives the answer and the later ones do not run. A request refused
  // for its form or for want of a login therefore takes no forced failure and costs no budget, and
  // a forced failure costs no budget either. Here req_id must be a JSON integer: 7.0 is refused,
  // unlike where isWhole is used.
  if (auto it = request.find("req_id"); it != request.end() && !it->is_number_integer()) {
    // Without a recognised call there is no message type to answer with, so the reply is typed
    // "error".
    fail(call.empty() ? "error" : messageType(call),
         {"InputValidationFailed", "Input validation failed: req_id", "req_id"});
  } else if (auto pass = request.find("passthrough"); pass != request.end() && !pass->is_object()) {
    fail(call.empty() ? "error" : messageType(call),
         {"InputValidationFailed", "Input validation failed: passthrough", "passthrough"});
  } else if (call.empty()) {
    fail("error", {"UnrecognisedRequest", "Unrecognised request.", ""});
  } else if (needsAccount(call) && connection->accountId.empty()) {
    fail(messageType(call), {"AuthorizationRequired", "Please log in.", ""});
  } else if (auto forced = forcedFailure(*connection, call)) {
    fail(messageType(call), *forced);
  } else if (auto limited = checkBudget(*connection, call)) {
    fail(messageType(call), *limited);
  } else {
    dispatch(*connection, call, request);
  }
  // The fault belongs to this request alone. Left set, it would still be there for messages sent
  // after this frame has been handled.
  activeFault_.reset();
}

// Counts the call against its budgets and returns a failure once one is exceeded. Refused calls
// are counted too, so a client that keeps retrying stays over the limit until the window changes.
std::optional<Exchange::Failure> Exchange::checkBudget(Connection& connection,
                                                       std::string_view call) {
  if (!options_.rateLimits) return std::nullopt;
  // Windows are fixed and do not slide: the window number is the time divided by its length. At
  // 125000 ms the minute window is 2, and at 180000 ms it becomes 3 and the count starts again.
  // With a limit of 360, call 360 passes and call 361 is refused.
  auto spend = [&](const std::string& key, std::int64_t window, int limit) {
    auto& budget = connection.budgets[key];
    // A key seen for the first time gets a default budget from the map; this line then sets it to
    // the current window, just as it does for an outdated one.
    if (budget.window != window) budget = Budget{window, 0};
    return ++budget.used <= limit;
  };
  bool within = true;
  if (call == "ping") {
    // Pings have a budget of their own, 10 per second, and so take nothing from the groups of
    // limitOf.
    within = spend("ping", now_ / 1000, 10);
  } else {
    auto limit = limitOf(call);
    // Both budgets are spent into variables before they are combined. Written as one `&&`
    // expression, a call over the minute limit would skip the hourly count.
    bool minute = spend(std::string(limit.group) + "/minute", now_ / 60000, limit.perMinute);
    bool hour = spend(std::string(limit.group) + "/hour", now_ / 3600000, limit.perHour);
    within = minute && hour;
  }
  if (within) return std::nullopt;
  return Failure{"RateLimit", "You have reached the rate limit for " + std::string(call) + ".", ""};
}

// Returns the failure the simulation has been told to give, if there is one. A revoked token comes
// first and lasts while it stays in the set; in that case the queue for the call is left as it is.
std::optional<Exchange::Failure> Exchange::forcedFailure(const Connection& connection,
                                                         std::string_view call) {
  if (!connection.token.empty() && revokedTokens_.contains(connection.token)) {
    return Failure{"InvalidToken", "The token is invalid, expired or revoked.", ""};
  }
  auto it = callFailures_.find(call);
  if (it == callFailures_.end() || it->second.empty()) return std::nullopt;
  // A queued failure answers one request only: it is moved out of the queue before its slot is
  // removed, so the next request of the same call meets the next entry or none.
  auto forced = std::move(it->second.front());
  it->second.pop_front();
  return forced;
}

// Both callProposal and callBuy ask this, so a contract priced while the market was open is still
// refused if the market has closed by the time it is bought. A closed market takes precedence over
// a suspended one, and that over a gap in the ticks.
std::optional<Exchange::Failure> Exchange::marketClosed(const ContractTerms& terms) const {
  if (closedMarkets_.contains(terms.symbolIndex)) {
    return Failure{"MarketIsClosed", "This market is presently closed.", ""};
  }
  // The broker's code for a suspended market is not documented; the closed market's is taken.
  if (suspendedMarkets_.contains(terms.symbolIndex)) {
    return Failure{"MarketIsClosed", "Trading is suspended for this market.", ""};
  }
  // Nothing is priced without ticks; the market itself stays open.
  if (inRecordedGap(terms.symbolIndex)) {
    return Failure{"ContractBuyValidationError", "There is no recent price for this market.", ""};
  }
  return std::nullopt;
}

// Requires that `call` comes from kCalls and that the request has a member of that name. The
// handlers index the const request with it directly, which is undefined in the JSON library when
// the key is absent. Each handler sends its own replies and failures.
void Exchange::dispatch(Connection& connection, std::string_view call, const Doc& request) {
  if (call == "ping" || call == "time") {
    if (!isOne(request[std::string(call)])) {
      reply(connection,
            failure(request, call,
                    {"InputValidationFailed", "Input validation failed: " + std::string(call),
                     std::string(call)}));
      return;
    }
    Doc message = envelope(request, call);
    if (call == "ping") {
      message["ping"] = "pong";
    } else {
      // The clock runs in milliseconds, while the protocol's epochs are whole seconds: 1500 ms is
      // answered as 1.
      message["time"] = now_ / 1000;
    }
    reply(connection, message);
  } else if (call == "ticks") {
    callTicks(connection, request);
  } else if (call == "ticks_history") {
    callTicksHistory(connection, request);
  } else if (call == "balance") {
    callBalance(connection, request);
  } else if (call == "proposal") {
    callProposal(connection, request);
  } else if (call == "buy") {
    callBuy(connection, request);
  } else if (call == "proposal_open_contract") {
    callOpenContract(connection, request);
  } else if (call == "portfolio") {
    callPortfolio(connection, request);
  } else if (call == "profit_table") {
    callProfitTable(connection, request);
  } else if (call == "forget") {
    callForget(connection, request);
  } else if (call == "forget_all") {
    callForgetAll(connection, request);
  } else if (call == "transaction") {
    callTransaction(connection, request);
  } else if (call == "sell") {
    callSell(connection, request);
  } else if (call == "active_symbols") {
    callActiveSymbols(connection, request);
  } else if (call == "contracts_for") {
    callContractsFor(connection, request);
  }
}

// Registers a stream under a new id, or returns nothing when the connection is at its limit. A
// caller must either test the result or have checked for room beforehand, as callTicks and callBuy
// do because they cannot turn back halfway.
std::optional<std::string> Exchange::addStream(Connection& connection, Subscription subscription) {
  if (connection.streams.size() >= options_.maxSubscriptions) return std::nullopt;
  std::string id = newId();
  connection.streams.emplace(id, std::move(subscription));
  return id;
}

namespace {
// The failure for a member that is present but malformed. The field's name goes both into the text
// and into the last member, so the client need not read it out of the message.
Exchange::Failure invalid(std::string_view field) {
  return {"InputValidationFailed", "Input validation failed: " + std::string(field),
          std::string(field)};
}
Exchange::Failure missing(std::string_view field) {
  return {"InputValidationFailed", "Missing required parameter " + std::string(field),
          std::string(field)};
}
// No single field is at fault here, so the field name stays empty.
Exchange::Failure tooManyStreams() {
  return {"RateLimit", "You have reached the limit of active subscriptions for this connection.",
          ""};
}
}  // namespace

// Works in two passes: the first checks every requested symbol, the second subscribes and answers.
// An error in the last name of a list thus leaves no stream from the earlier names behind. Each
// symbol gets a message of its own, so a list of three brings three replies.
void Exchange::callTicks(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) { reply(connection, failure(request, "tick", failed)); };
  const Doc& value = request["ticks"];
  std::vector<std::string> names;
  if (value.is_string()) {
    names.push_back(value.get<std::string>());
  } else if (value.is_array() && !value.empty() &&
             std::all_of(value.begin(), value.end(), [](const Doc& v) { return v.is_string(); })) {
    for (const auto& name : value) names.push_back(name.get<std::string>());
  } else {
    return fail(invalid("ticks"));
  }
  auto subscribe = subscribeFlag(request);
  if (!subscribe) return fail(invalid("subscribe"));

  std::vector<std::size_t> symbols;
  for (const auto& name : names) {
    auto index = market_.find(name);
    // `market_.find` reports an unknown name by returning the number of symbols.
    if (index == market_.size()) {
      return fail({"InvalidSymbol", "Symbol " + name + " is invalid.", "ticks"});
    }
    // Streams opened through `ticks_history` have the same kind, so they count here as well: an
    // index streams once per connection, whichever call started it.
    bool subscribed =
        std::any_of(connection.streams.begin(), connection.streams.end(), [&](const auto& entry) {
          return entry.second.kind == StreamKind::Ticks && entry.second.symbol == index;
        });
    if (*subscribe && subscribed) {
      return fail({"AlreadySubscribed", "You are already subscribed to " + name + ".", ""});
    }
    symbols.push_back(index);
  }
  // Room for the whole list is checked before the first stream is added. With a limit of 100 and
  // 98 streams open, a request for three symbols makes 101 and is refused whole. This is also what
  // allows the result of addStream to be dereferenced in the loop below.
  if (*subscribe && connection.streams.size() + symbols.size() > options_.maxSubscriptions) {
    return fail(tooManyStreams());
  }

  for (auto index : symbols) {
    Doc message = envelope(request, "tick");
    Doc tick = tickPayload(index);
    if (*subscribe) {
      auto id = *addStream(connection, {StreamKind::Ticks, index, 0, request});
      tick["id"] = id;
      message["subscription"] = {{"id", id}};
    }
    message["tick"] = std::move(tick);
    reply(connection, message);
  }
}

// The latest `count` ticks (at most 5000, all of them by default) from `start` to `end` ("latest"
// or an epoch); with `subscribe`, the index's ticks then stream as the `ticks` call streams them.
void Exchange::callTicksHistory(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "history", failed));
  };
  const Doc& value = request["ticks_history"];
  if (!value.is_string()) return fail(invalid("ticks_history"));
  const std::string name = value.get<std::string>();
  // Reads a non-negative whole number given as JSON number or as a string of digits. Ten digits at
  // most keep std::stoll from overflowing; a sign, a space or an empty string is refused. `count`
  // is read with it too, so "100" works there as well as 100.
  auto epochOf = [](const Doc& field) -> std::optional<std::int64_t> {
    if (field.is_string()) {
      const auto& text = field.get_ref<const std::string&>();
      if (text.empty() || text.size() > 10 ||
          !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      return std::stoll(text);
    }
    if (!isWhole(field) || wholeValue(field) < 0) return std::nullopt;
    return wholeValue(field);
  };
  auto endIt = request.find("end");
  if (endIt == request.end()) return fail(missing("end"));
  std::optional<std::int64_t> end;
  // "latest" becomes the largest possible epoch, so the search below finds no later tick and stops
  // at the end of the history.
  if (*endIt == "latest") {
    end = std::numeric_limits<std::int64_t>::max();
  } else if (!(end = epochOf(*endIt))) {
    return fail(invalid("end"));
  }
  std::int64_t start = 0;
  if (auto it = request.find("start"); it != request.end()) {
    auto read = epochOf(*it);
    if (!read) return fail(invalid("start"));
    start = *read;
  }
  // Until it is replaced, `count` holds the number of ticks kept, which serves both as the default
  // and as the upper bound for the requested value.
  std::int64_t count = static_cast<std::int64_t>(Market::kHistoryKept);
  if (auto it = request.find("count"); it != request.end()) {
    auto read = epochOf(*it);
    if (!read || *read < 1 || *read > count) return fail(invalid("count"));
    count = *read;
  }
  if (auto it = request.find("style"); it != request.end() && *it != "ticks") {
    // Candles are not simulated: no caller of this simulator draws them.
    return fail(invalid("style"));
  }
  auto subscribe = subscribeFlag(request);
  if (!subscribe) return fail(invalid("subscribe"));
  auto index = market_.find(name);
  if (index == market_.size()) {
    return fail({"InvalidSymbol", "Symbol " + name + " is invalid.", "ticks_history"});
  }

  Doc message = envelope(request, "history");
  if (*subscribe) {
    // Checked after all the members have been read, so a malformed request is reported as such and
    // leaves no stream behind.
    bool subscribed =
        std::any_of(connection.streams.begin(), connection.streams.end(), [&](const auto& entry) {
          return entry.second.kind == StreamKind::Ticks && entry.second.symbol == index;
        });
    if (subscribed) {
      return fail({"AlreadySubscribed", "You are already subscribed to " + name + ".", ""});
    }
    auto id = addStream(connection, {StreamKind::Ticks, index, 0, request});
    if (!id) return fail(tooManyStreams());
    message["subscription"] = {{"id", *id}};
  }
  const auto& past = market_.history(index);
  // Finds the first tick later than `end`, so a tick exactly at `end` is part of the answer. The
  // binary search needs the history sorted by epoch.
  auto last =
      std::upper_bound(past.begin(), past.end(), *end,
                       [](std::int64_t epoch, const Tick& tick) { return epoch < tick.epoch; });
  // Walks back from the end until `count` ticks are covered or the next one would be before
  // `start`. With ticks at 10 to 15, `end` 14, `start` 11 and `count` 3, it stops at 12 and yields
  // 12, 13, 14; with `count` 10 it stops at 11. An empty history, or a `start` after `end`, gives
  // empty arrays and no error.
  auto first = last;
  while (first != past.begin() && last - first < count && std::prev(first)->epoch >= start) --first;
  Doc prices = Doc::array();
  Doc times = Doc::array();
  // The two arrays run in parallel: the price at a position belongs to the time at the same
  // position.
  for (auto it = first; it != last; ++it) {
    prices.push_back(quoteNumber(it->quote));
    times.push_back(it->epoch);
  }
  message["history"] = {{"prices", std::move(prices)}, {"times", std::move(times)}};
  message["pip_size"] = market_.spec(index).decimals;
  reply(connection, message);
}

void Exchange::callBalance(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "balance", failed));
  };
  if (!isOne(request["balance"])) return fail(invalid("balance"));
  auto subscribe = subscribeFlag(request);
  if (!subscribe) return fail(invalid("subscribe"));
  const auto* account = findAccount(connection.accountId);
  if (!account) return fail({"AuthorizationRequired", "Please log in.", ""});

  Doc message = envelope(request, "balance");
  Doc payload = balancePayload(*account);
  if (*subscribe) {
    // A connection has at most one balance stream. The test runs only for a subscribing request,
    // so the balance can still be asked for once while the stream is open.
    bool subscribed =
        std::any_of(connection.streams.begin(), connection.streams.end(),
                    [](const auto& entry) { return entry.second.kind == StreamKind::Balance; });
    if (subscribed) {
      return fail({"AlreadySubscribed", "You are already subscribed to balance.", ""});
    }
    auto id = addStream(connection, {StreamKind::Balance, 0, 0, request});
    if (!id) return fail(tooManyStreams());
    // The stream's id appears twice, in the payload and under `subscription`; without a
    // subscription both are left out.
    payload["id"] = *id;
    message["subscription"] = {{"id", *id}};
  }
  message["balance"] = std::move(payload);
  reply(connection, message);
}

// Turns contract parameters into terms, or returns the first thing wrong with them. `params` is
// the whole request for a proposal and the `parameters` object for a direct buy. Form is checked
// first, then what is offered, then the currency and barrier, and the money last, so a request
// with several errors reports the earliest in that order.
std::variant<ContractTerms, Exchange::Failure> Exchange::readTerms(const Connection& connection,
                                                                   const Doc& params) const {
  // These must be known to exist before the lookups below, because indexing a const object with an
  // absent key is undefined.
  for (auto field : {"amount", "basis", "contract_type", "currency", "duration", "duration_unit",
                     "underlying_symbol"}) {
    if (!params.contains(field)) return missing(field);
  }
  const Doc& amount = params["amount"];
  // Zero passes this check of form and is left to the stake bounds further down.
  if (!amount.is_number() || !std::isfinite(amount.get<double>()) || amount.get<double>() < 0) {
    return invalid("amount");
  }
  const Doc& basis = params["basis"];
  if (!basis.is_string() || (basis != "stake" && basis != "payout")) return invalid("basis");
  if (!params["contract_type"].is_string()) return invalid("contract_type");
  if (!params["currency"].is_string()) return invalid("currency");
  if (!isWhole(params["duration"])) return invalid("duration");
  const Doc& unit = params["duration_unit"];
  if (!unit.is_string() ||
      (unit != "t" && unit != "s" && unit != "m" && unit != "h" && unit != "d")) {
    return invalid("duration_unit");
  }
  if (!params["underlying_symbol"].is_string()) return invalid("underlying_symbol");
  // The type of contract is not known yet, so only the form is checked here; whether a barrier is
  // needed or forbidden is decided below.
  if (params.contains("barrier") && !params["barrier"].is_string()) return invalid("barrier");

  ContractTerms terms;
  const auto symbol = params["underlying_symbol"].get<std::string>();
  terms.symbolIndex = market_.find(symbol);
  if (terms.symbolIndex == market_.size()) {
    return Failure{"InvalidSymbol", "Symbol " + symbol + " is invalid.", "underlying_symbol"};
  }
  auto type = parseContractType(params["contract_type"].get<std::string>());
  if (!type) {
    return Failure{"OfferingsValidationError", "Trading is not offered for this contract type.",
                   "contract_type"};
  }
  terms.type = *type;
  // All five units are well formed, but contracts here run for a number of ticks only. A duration
  // in minutes is therefore refused as not offered, and not as malformed input.
  if (unit != "t") {
    return Failure{"OfferingsValidationError", "Trading is not offered for this duration.",
                   "duration_unit"};
  }
  auto ticks = wholeValue(params["duration"]);
  // The range is tested on the 64-bit value, before it is narrowed to int below. Narrowed first, a
  // huge duration could wrap into the permitted range.
  if (ticks < options_.minTicks || ticks > options_.maxTicks) {
    return Failure{"OfferingsValidationError",
                   "Number of ticks must be between " + std::to_string(options_.minTicks) +
                       " and " + std::to_string(options_.maxTicks) + ".",
                   "duration"};
  }
  terms.ticks = static_cast<int>(ticks);

  // A proposal may come from a connection without an account; it is then priced in USD. With an
  // account, only that account's own currency is accepted.
  std::string currency = "USD";
  auto accountIt = accounts_.find(connection.accountId);
  if (accountIt != accounts_.end()) currency = accountIt->second.spec.currency;
  if (params["currency"] != currency) {
    return Failure{"ContractCreationFailure",
                   "The provided currency " + params["currency"].get<std::string>() +
                       " is not applicable for this account.",
                   "currency"};
  }

  if (isDigitContract(terms.type)) {
    // A missing barrier reads as an empty string and is refused by the same test as "12" or "x".
    // Exactly one digit is left, so "7" becomes 7.
    const auto barrier = params.value("barrier", std::string());
    if (barrier.size() != 1 || barrier[0] < '0' || barrier[0] > '9') {
      return Failure{"InputValidationFailed",
                     "Input validation failed: barrier (one digit from 0 to 9)", "barrier"};
    }
    terms.digit = barrier[0] - '0';
  } else if (params.contains("barrier")) {
    return Failure{"OfferingsValidationError", "Trading is not offered for this barrier.",
                   "barrier"};
  }

  // Absurd amounts stay far above every bound instead of overflowing the cents.
  double exact = std::min(amount.get<double>() * 100.0, 1e15);
  // Rounding is needed because decimal amounts are not exact in binary: 0.29 times 100 gives
  // 28.999999999999996, which a plain cast would turn into 28 cents.
  Cents cents = static_cast<Cents>(std::llround(exact));
  // The tolerance separates such binary noise from a real fraction of a cent. An amount of 1.234
  // gives 123.4, which is 0.4 away from 123, and is refused; with the option off it is taken as
  // 123 cents.
  if (options_.rejectSubCentAmounts && std::fabs(exact - static_cast<double>(cents)) > 1e-6) {
    return Failure{"ContractCreationFailure", "Stake can not have more than 2 decimal places.",
                   "amount"};
  }
  // The client fixes one side and the other is derived with the house edge, so the terms leave
  // here with both stake and payout set.
  if (basis == "stake") {
    terms.stake = cents;
    terms.payout = payoutForStake(terms.type, cents, options_.houseEdge);
  } else {
    terms.payout = cents;
    terms.stake = stakeForPayout(terms.type, cents, options_.houseEdge);
  }
  // The bounds are tested on the final figures, so they hold for a derived stake or payout as much
  // as for one the client named. When several are broken, the minimum stake is reported first and
  // the payout last.
  if (terms.stake < options_.minStake) {
    return Failure{
        "ContractBuyValidationError",
        "Please enter a stake amount that's at least " + formatCents(options_.minStake) + ".",
        "amount"};
  }
  if (terms.stake > options_.maxStake) {
    return Failure{"ContractBuyValidationError",
                   "Maximum stake allowed is " + formatCents(options_.maxStake) + ".", "amount"};
  }
  if (terms.payout > options_.maxPayout) {
    return Failure{"ContractBuyValidationError",
                   "Minimum stake of " + formatCents(options_.minStake) +
                       " and maximum payout of " + formatCents(options_.maxPayout) +
                       ". Current payout is " + formatCents(terms.payout) + ".",
                   "amount"};
  }
  return terms;
}

// Prices a contract and remembers its terms under a new id, which callBuy later looks up on the
// same connection. Nothing is charged or reserved here.
void Exchange::callProposal(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "proposal", failed));
  };
  if (!isOne(request["proposal"])) return fail(invalid("proposal"));
  // Only the form of the flag matters: a valid 1 is accepted, but its value is not kept.
  if (!subscribeFlag(request)) return fail(invalid("subscribe"));
  auto read = readTerms(connection, request);
  if (auto* failed = std::get_if<Failure>(&read)) return fail(*failed);
  const auto& terms = std::get<ContractTerms>(read);
  if (auto closed = marketClosed(terms)) return fail(*closed);
  const auto& symbol = market_.spec(terms.symbolIndex);
  const auto& spot = market_.last(terms.symbolIndex);

  std::string id = newId();
  // The map finds a proposal by id, and the queue remembers the order in which they came. An id
  // must enter and leave both together, here as in callBuy; otherwise eviction would spend its
  // turns on ids already gone.
  connection.proposals[id] = terms;
  connection.proposalOrder.push_back(id);
  // One proposal is added per call, so dropping one restores the bound. Buying the dropped one is
  // then answered as an unknown proposal.
  if (connection.proposalOrder.size() > kMaxProposals) {
    connection.proposals.erase(connection.proposalOrder.front());
    connection.proposalOrder.pop_front();
  }

  // Tick contracts on these indices have a constant price: the broker answers once, never as a
  // stream, even when asked to subscribe.
  Doc proposal;
  proposal["ask_price"] = centsNumber(terms.stake);
  proposal["date_start"] = now_ / 1000;
  proposal["id"] = id;
  proposal["longcode"] = longcode(terms, symbol);
  proposal["payout"] = centsNumber(terms.payout);
  proposal["spot"] = quoteNumber(spot.quote);
  proposal["spot_time"] = spot.epoch;
  proposal["validation_params"] = {
      {"payout", {{"max", formatCents(options_.maxPayout)}}},
      {"stake",
       {{"max", formatCents(options_.maxStake)}, {"min", formatCents(options_.minStake)}}}};
  Doc message = envelope(request, "proposal");
  message["proposal"] = std::move(proposal);
  reply(connection, message);
}

// Whatever can refuse the purchase is tested before the balance changes, so a failure leaves the
// account, the proposals and the contracts as they were. After that come the booking, the reply,
// the messages to the streams and, if due, a dropped connection.
void Exchange::callBuy(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) { reply(connection, failure(request, "buy", failed)); };
  const Doc& id = request["buy"];
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) return fail(invalid("buy"));
  if (!request.contains("price")) return fail(missing("price"));
  const Doc& price = request["price"];
  if (!price.is_number() || !std::isfinite(price.get<double>()) || price.get<double>() < 0) {
    return fail(invalid("price"));
  }
  auto subscribe = subscribeFlag(request);
  if (!subscribe) return fail(invalid("subscribe"));

  ContractTerms terms;
  const std::string& proposalId = id.get_ref<const std::string&>();
  // The id "1" means a purchase without a proposal: the terms are read from `parameters`. Any
  // other string is looked up among this connection's proposals.
  if (proposalId == "1") {
    auto params = request.find("parameters");
    if (params == request.end()) return fail(missing("parameters"));
    if (!params->is_object()) return fail(invalid("parameters"));
    auto read = readTerms(connection, *params);
    if (auto* failed = std::get_if<Failure>(&read)) return fail(*failed);
    terms = std::get<ContractTerms>(read);
  } else {
    auto it = connection.proposals.find(proposalId);
    if (it == connection.proposals.end()) {
      return fail({"InvalidContractProposal", "Unknown contract proposal", ""});
    }
    // The terms are copied, because the proposal is erased before they are last used.
    terms = it->second;
  }
  if (auto closed = marketClosed(terms)) return fail(*closed);

  // `price` is the most the client will pay, and the contract still costs its stake. The small
  // allowance absorbs binary noise: against a stake of 29 cents, 0.29 comes out just under 29 and
  // passes with it, while 0.28 is refused.
  if (price.get<double>() * 100.0 + 1e-6 < static_cast<double>(terms.stake)) {
    return fail({"PriceMoved",
                 "The underlying market has moved too much since you priced the contract. The "
                 "contract price has changed from " +
                     formatCents(static_cast<Cents>(std::floor(price.get<double>() * 100.0))) +
                     " USD to " + formatCents(terms.stake) + " USD.",
                 ""});
  }
  auto* account = findAccount(connection.accountId);
  // A balance equal to the stake is enough and leaves the account at zero.
  if (account->balance < terms.stake) {
    return fail({"InsufficientBalance",
                 "Your account balance (" + account->spec.currency + " " +
                     formatCents(account->balance) + ") is insufficient to buy this contract (" +
                     account->spec.currency + " " + formatCents(terms.stake) + ").",
                 ""});
  }
  // Tested before any money moves, so that a client is not charged for a purchase whose stream
  // cannot be opened. It also guarantees the room that the addStream call below counts on.
  if (*subscribe && connection.streams.size() >= options_.maxSubscriptions) {
    return fail(tooManyStreams());
  }

  Contract contract;
  contract.contractId = newContractId();
  contract.buyTransactionId = newTransactionId();
  contract.accountId = account->spec.accountId;
  contract.currency = account->spec.currency;
  contract.appId = connection.appId;
  contract.terms = terms;
  contract.purchaseMs = now_;
  account->balance -= terms.stake;
  // A proposal can be bought once. `proposalId` refers to the string in the request, not to the
  // map's key, so it is still valid for the second erase.
  connection.proposals.erase(proposalId);
  std::erase(connection.proposalOrder, proposalId);
  // `contract` is moved from here and must not be read afterwards; `stored` is the element in the
  // map and is used from now on.
  auto& stored = contracts_.emplace(contract.contractId, std::move(contract)).first->second;
  // Added after the contract itself, since callOpenContract and callPortfolio walk these ids and
  // look each one up with `at`, which throws when the contract is absent.
  openContracts_.insert(stored.contractId);

  const auto& symbol = market_.spec(terms.symbolIndex);
  Doc bought;
  // The stake has already been taken off, so this is the balance after the purchase.
  bought["balance_after"] = centsNumber(account->balance);
  bought["buy_price"] = centsNumber(terms.stake);
  bought["contract_id"] = stored.contractId;
  bought["longcode"] = longcode(terms, symbol);
  bought["payout"] = centsNumber(terms.payout);
  bought["purchase_time"] = stored.purchaseEpoch();
  bought["shortcode"] = shortcode(terms, symbol, stored.purchaseEpoch());
  bought["start_time"] = stored.purchaseEpoch();
  bought["transaction_id"] = stored.buyTransactionId;
  Doc message = envelope(request, "buy");
  message["buy"] = std::move(bought);
  if (*subscribe) {
    // Opened before the reply is sent, because the reply carries the stream's id, and before the
    // first contract update below.
    auto streamId = *addStream(connection, {StreamKind::Contract, 0, stored.contractId, request});
    message["subscription"] = {{"id", streamId}};
  }
  reply(connection, message);

  // These follow the reply, so the buyer learns the contract's id before messages about that
  // contract are sent.
  sendBalance(stored.accountId);
  sendTransaction(stored, false);
  sendContractUpdate(stored, UpdateStage::Running);

  ++contractsBought_;
  // Zero turns this off, and testing for it first also avoids a division by zero. With 3, the
  // connection drops after purchases 3, 6, 9 and so on, counted over the exchange and not per
  // connection. It comes last so that the purchase is complete and answered by then.
  if (chaos_.dropEveryContracts > 0 &&
      contractsBought_ % static_cast<std::uint64_t>(chaos_.dropEveryContracts) == 0) {
    drop(connection.id, DropKind::Abrupt);
  }
}

// Answers in one of two ways. With `contract_id` it reports that contract, and streams it if asked
// to and if it is still running; without one it reports each open contract of the account, and may
// open a single stream for all of them.
void Exchange::callOpenContract(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "proposal_open_contract", failed));
  };
  if (!isOne(request["proposal_open_contract"])) return fail(invalid("proposal_open_contract"));
  auto subscribe = subscribeFlag(request);
  if (!subscribe) return fail(invalid("subscribe"));
  // Puts the stream's id under `subscription` and into the payload. An empty payload, which says
  // that no contract is open, stays empty.
  auto send = [&](const Doc& payload, const std::optional<std::string>& streamId) {
    Doc message = envelope(request, "proposal_open_contract");
    message["proposal_open_contract"] = payload;
    if (streamId) {
      message["subscription"] = {{"id", *streamId}};
      if (!payload.empty()) message["proposal_open_contract"]["id"] = *streamId;
    }
    reply(connection, message);
  };
  // Shows the contract against the market's latest tick and picks the stage from whether it has
  // been settled.
  auto view = [&](const Contract& contract) {
    auto symbol = contract.terms.symbolIndex;
    return contractUpdate(contract, market_.spec(symbol), market_.last(symbol),
                          contract.settled() ? UpdateStage::Sold : UpdateStage::Running);
  };

  if (auto idIt = request.find("contract_id"); idIt != request.end()) {
    if (!isWhole(*idIt)) return fail(invalid("contract_id"));
    auto it = contracts_.find(wholeValue(*idIt));
    // A contract of another account gets the same answer as one that does not exist, so the reply
    // does not reveal that the id is in use.
    if (it == contracts_.end() || it->second.accountId != connection.accountId) {
      return fail({"ContractNotFound", "Contract not found.", "contract_id"});
    }
    const auto& contract = it->second;
    // A settled contract is no stream: one message, without a subscription.
    if (contract.settled() || !*subscribe) return send(view(contract), std::nullopt);
    // Only a stream for this very contract counts as a duplicate. One opened for all contracts is
    // of another kind and does not block it.
    bool subscribed =
        std::any_of(connection.streams.begin(), connection.streams.end(), [&](const auto& entry) {
          return entry.second.kind == StreamKind::Contract &&
                 entry.second.contractId == contract.contractId;
        });
    if (subscribed) {
      return fail(
          {"AlreadySubscribed", "You are already subscribed to proposal_open_contract.", ""});
    }
    auto streamId = addStream(connection, {StreamKind::Contract, 0, contract.contractId, request});
    if (!streamId) return fail(tooManyStreams());
    return send(view(contract), streamId);
  }

  // Stays empty without a subscription, and `send` then leaves the ids out.
  std::optional<std::string> streamId;
  if (*subscribe) {
    bool subscribed = std::any_of(
        connection.streams.begin(), connection.streams.end(),
        [](const auto& entry) { return entry.second.kind == StreamKind::AllContracts; });
    if (subscribed) {
      return fail(
          {"AlreadySubscribed", "You are already subscribed to proposal_open_contract.", ""});
    }
    streamId = addStream(connection, {StreamKind::AllContracts, 0, 0, request});
    if (!streamId) return fail(tooManyStreams());
  }
  // The request is answered even when the account has nothing open, with one empty payload.
  // Otherwise there is one message per contract, and with three open contracts all three carry the
  // same stream id.
  bool any = false;
  for (auto contractId : openContracts_) {
    const auto& contract = contracts_.at(contractId);
    if (contract.accountId != connection.accountId) continue;
    any = true;
    send(view(contract), streamId);
  }
  if (!any) send(Doc::object(), streamId);
}

void Exchange::callPortfolio(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "portfolio", failed));
  };
  if (!isOne(request["portfolio"])) return fail(invalid("portfolio"));
  std::vector<std::string> types;
  // The filter is optional, and an empty array filters nothing. Type names are not checked against
  // the known ones: an unknown name just matches no contract.
  if (auto it = request.find("contract_type"); it != request.end()) {
    if (!it->is_array() ||
        !std::all_of(it->begin(), it->end(), [](const Doc& v) { return v.is_string(); })) {
      return fail(invalid("contract_type"));
    }
    for (const auto& type : *it) types.push_back(type.get<std::string>());
  }
  Doc contracts = Doc::array();
  for (auto contractId : openContracts_) {
    const auto& contract = contracts_.at(contractId);
    if (contract.accountId != connection.accountId) continue;
    std::string code(contractTypeCode(contract.terms.type));
    if (!types.empty() && std::find(types.begin(), types.end(), code) == types.end()) continue;
    contracts.push_back(portfolioEntry(contract));
  }
  Doc message = envelope(request, "portfolio");
  message["portfolio"] = {{"contracts", std::move(contracts)}};
  reply(connection, message);
}

// The account's ended contracts, the latest first (or the earliest with "sort": "ASC"), at most
// `limit` (default 50, at most 500) from `offset`.
void Exchange::callProfitTable(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "profit_table", failed));
  };
  if (!isOne(request["profit_table"])) return fail(invalid("profit_table"));
  // Gives the fallback for an absent member, and nothing for one that is not whole or lies outside
  // 0 to `most`. Zero is allowed, so a `limit` of 0 is answered with an empty list.
  auto whole = [&](const char* name, std::int64_t fallback,
                   std::int64_t most) -> std::optional<std::int64_t> {
    auto it = request.find(name);
    if (it == request.end()) return fallback;
    if (!isWhole(*it) || wholeValue(*it) < 0 || wholeValue(*it) > most) return std::nullopt;
    return wholeValue(*it);
  };
  auto limit = whole("limit", 50, 500);
  if (!limit) return fail(invalid("limit"));
  auto offset = whole("offset", 0, 1000000);
  if (!offset) return fail(invalid("offset"));
  bool ascending = false;
  if (auto it = request.find("sort"); it != request.end()) {
    if (*it != "ASC" && *it != "DESC") return fail(invalid("sort"));
    ascending = *it == "ASC";
  }
  bool described = true;
  if (auto it = request.find("description"); it != request.end()) {
    if (*it != 0 && *it != 1) return fail(invalid("description"));
    described = *it == 1;
  }

  Doc transactions = Doc::array();
  std::int64_t skipped = 0;
  // Returns whether the walk should go on, not whether the contract was added: contracts passed
  // over also return true. With `offset` 2, `limit` 2 and five ended contracts, the first two are
  // skipped, the next two are added, and the fifth finds the page full and ends the walk.
  auto add = [&](const Contract& contract) {
    if (contract.accountId != connection.accountId || !contract.settled()) return true;
    if (skipped++ < *offset) return true;
    if (static_cast<std::int64_t>(transactions.size()) >= *limit) return false;
    const auto& symbol = market_.spec(contract.terms.symbolIndex);
    Doc entry;
    entry["app_id"] = contract.appId;
    entry["buy_price"] = centsNumber(contract.terms.stake);
    entry["contract_id"] = contract.contractId;
    entry["contract_type"] = contractTypeCode(contract.terms.type);
    entry["duration_type"] = "ticks";
    entry["payout"] = centsNumber(contract.terms.payout);
    entry["purchase_time"] = contract.purchaseEpoch();
    entry["sell_price"] = centsNumber(contract.sellPrice());
    entry["sell_time"] = contract.sellEpoch;
    entry["transaction_id"] = contract.sellTransactionId;
    entry["underlying_symbol"] = symbol.symbol;
    if (described) {
      entry["longcode"] = longcode(contract.terms, symbol);
      entry["shortcode"] = shortcode(contract.terms, symbol, contract.purchaseEpoch());
    }
    transactions.push_back(std::move(entry));
    return true;
  };
  // The loops have empty bodies because `add` does its work in the condition. The map is ordered
  // by contract id, so the direction of the walk sets the order of the entries; they are not
  // sorted by the time they ended.
  if (ascending) {
    for (auto it = contracts_.begin(); it != contracts_.end() && add(it->second); ++it) {
    }
  } else {
    for (auto it = contracts_.rbegin(); it != contracts_.rend() && add(it->second); ++it) {
    }
  }
  Doc message = envelope(request, "profit_table");
  // This counts the entries on this page, not all the account's ended contracts. Braced lists are
  // evaluated from left to right, so the size is read before the array is given away.
  message["profit_table"] = {{"count", transactions.size()},
                             {"transactions", std::move(transactions)}};
  reply(connection, message);
}

void Exchange::callForget(Connection& connection, const Doc& request) {
  const Doc& id = request["forget"];
  if (!id.is_string() || !validStreamId(id.get<std::string>())) {
    return reply(connection, failure(request, "forget", invalid("forget")));
  }
  Doc message = envelope(request, "forget");
  // `erase` tells how many streams it removed, so an id that is not open on this connection gives
  // 0 and no error. Forgetting the same stream twice thus answers 1 and then 0.
  message["forget"] = connection.streams.erase(id.get<std::string>()) > 0 ? 1 : 0;
  reply(connection, message);
}

void Exchange::callForgetAll(Connection& connection, const Doc& request) {
  // The names a client may give and the kinds of stream each one stops. `candles` and `proposal`
  // are accepted but stop nothing, as no stream kind belongs to them; `proposal_open_contract`
  // covers both single contracts and the stream for all of them.
  static const std::map<std::string_view, std::vector<StreamKind>> kTypes = {
      {"ticks", {StreamKind::Ticks}},
      {"candles", {}},
      {"balance", {StreamKind::Balance}},
      {"proposal", {}},
      {"proposal_open_contract", {StreamKind::Contract, StreamKind::AllContracts}},
      {"transaction", {StreamKind::Transaction}},
  };
  const Doc& value = request["forget_all"];
  std::vector<std::string> names;
  if (value.is_string()) {
    names.push_back(value.get<std::string>());
  } else if (value.is_array() && !value.empty() &&
             std::all_of(value.begin(), value.end(), [](const Doc& v) { return v.is_string(); })) {
    for (const auto& name : value) names.push_back(name.get<std::string>());
  }
  // No names means that the value was neither a string nor a non-empty array of strings. A single
  // unknown name refuses the whole request before any stream is stopped, and also keeps the `at`
  // below from throwing.
  if (names.empty() || std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return !kTypes.contains(name);
      })) {
    return reply(connection, failure(request, "forget_all", invalid("forget_all")));
  }
  std::vector<StreamKind> kinds;
  for (const auto& name : names) {
    const auto& more = kTypes.at(name);
    kinds.insert(kinds.end(), more.begin(), more.end());
  }
  Doc stopped = Doc::array();
  // The ids are collected while the streams are being removed, since they are gone from the map
  // afterwards. A name given twice only repeats a kind in the list and does not report a stream
  // twice.
  std::erase_if(connection.streams, [&](const auto& entry) {
    bool match = std::find(kinds.begin(), kinds.end(), entry.second.kind) != kinds.end();
    if (match) stopped.push_back(entry.first);
    return match;
  });
  Doc message = envelope(request, "forget_all");
  message["forget_all"] = std::move(stopped);
  reply(connection, message);
}

void Exchange::callTransaction(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "transaction", failed));
  };
  if (!isOne(request["transaction"])) return fail(invalid("transaction"));
  auto subscribe = subscribeFlag(request);
  // This call exists only as a subscription, so an absent or zero flag is refused along with a
  // malformed one.
  if (!subscribe || !*subscribe) return fail(invalid("subscribe"));
  bool subscribed =
      std::any_of(connection.streams.begin(), connection.streams.end(),
                  [](const auto& entry) { return entry.second.kind == StreamKind::Transaction; });
  if (subscribed) {
    return fail({"AlreadySubscribed", "You are already subscribed to transaction.", ""});
  }
  auto id = addStream(connection, {StreamKind::Transaction, 0, 0, request});
  if (!id) return fail(tooManyStreams());
  Doc message = envelope(request, "transaction");
  message["subscription"] = {{"id", *id}};
  // The first answer holds nothing but the stream's id; it reports no earlier transactions.
  message["transaction"] = {{"id", *id}};
  reply(connection, message);
}

// Each path through this call ends in a failure. The checks decide which one the client sees:
// malformed input, an unknown contract, one already settled, or one still running that cannot be
// resold.
void Exchange::callSell(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) { reply(connection, failure(request, "sell", failed)); };
  if (!isWhole(request["sell"])) return fail(invalid("sell"));
  if (!request.contains("price")) return fail(missing("price"));
  const Doc& price = request["price"];
  if (!price.is_number() || !std::isfinite(price.get<double>()) || price.get<double>() < 0) {
    return fail(invalid("price"));
  }
  auto it = contracts_.find(wholeValue(request["sell"]));
  // As in callOpenContract, a contract of another account is answered as not found.
  if (it == contracts_.end() || it->second.accountId != connection.accountId) {
    return fail({"ContractNotFound", "Contract not found.", "sell"});
  }
  // Tick contracts on these indices run to expiry: the broker never buys them back.
  if (it->second.settled()) {
    return fail({"InvalidSellContractProposal", "This contract has been sold.", ""});
  }
  fail({"InvalidSellContractProposal", "Resale of this contract is not offered.", ""});
}

}  // namespace nalvor::sim
