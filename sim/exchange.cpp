#include "sim/exchange.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "platform/error.h"
#include "platform/numbers.h"

namespace nalvor::sim {
namespace {

// Ids in the broker's range (11 to 12 digits), rising from run to run with the start time.
constexpr std::int64_t kIdEpoch = 1600000000;

std::uint64_t splitMix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// The grid every index's ticks fall on: the greatest common divisor of their intervals, so that
// the five 2-second indices alone keep a 2-second grid.
std::int64_t commonInterval(const std::vector<SymbolSpec>& symbols) {
  std::int64_t beat = 0;
  for (const auto& spec : symbols) {
    if (spec.tickIntervalMs <= 0)
      throw Error("the tick interval of " + spec.symbol + " is not positive");
    beat = std::gcd(beat, spec.tickIntervalMs);
  }
  return beat > 0 ? beat : kTickIntervalMs;
}

}  // namespace

Exchange::Exchange(ExchangeOptions options, Outbox& outbox)
    : options_(std::move(options)),
      outbox_(outbox),
      market_(options_.symbols, options_.seed, options_.startMs / 1000),
      now_(options_.startMs),
      beatMs_(commonInterval(options_.symbols)),
      nextBeatMs_(options_.startMs / beatMs_ * beatMs_ + beatMs_),
      chaosRandom_(splitMix(options_.seed ^ 0x5eed0fc4a05ULL)) {
  for (const auto& spec : options_.accounts) {
    accounts_.emplace(spec.accountId,
                      Account{spec, static_cast<Cents>(std::llround(spec.balance * 100))});
  }
}

std::int64_t Exchange::nextTickMs() const { return (now_ / kTickIntervalMs + 1) * kTickIntervalMs; }

std::optional<std::int64_t> Exchange::nextBeat() const {
  if (recording_ && market_.size() == 1) return std::nullopt;
  return nextBeatMs_;
}

std::int64_t Exchange::nextEventMs() const {
  std::int64_t next = nextBeat().value_or(std::numeric_limits<std::int64_t>::max());
  if (recording_ && recording_->next < recording_->ticks.size()) {
    next = std::min(next, recording_->ticks[recording_->next].epoch * 1000);
  }
  if (!heldFrames_.empty()) next = std::min(next, heldFrames_.begin()->first);
  return next;
}

void Exchange::advanceTo(std::int64_t ms) {
  while (nextEventMs() <= ms) {
    const std::int64_t next = nextEventMs();
    if (!heldFrames_.empty() && heldFrames_.begin()->first == next) {
      auto node = heldFrames_.extract(heldFrames_.begin());
      now_ = std::max(now_, node.key());
      auto& [id, text] = node.mapped();
      if (auto* connection = findConnection(id);
          connection && connection->open && !connection->silent) {
        outbox_.send(id, std::move(text));
      }
      continue;
    }
    if (recording_ && recording_->next < recording_->ticks.size() &&
        recording_->ticks[recording_->next].epoch * 1000 == next) {
      produceRecordedTick();
      continue;
    }
    produceTick();
  }
  now_ = std::max(now_, ms);
}

void Exchange::advanceBefore(std::int64_t ms) {
  advanceTo(ms - 1);
  now_ = std::max(now_, ms);
}

void Exchange::produceTick() {
  now_ = nextBeatMs_;
  nextBeatMs_ += beatMs_;
  // Each index ticks on its own interval; the others keep their last quote. A recorded index
  // ticks only when its recording says.
  std::vector<bool> ticked(market_.size(), false);
  for (std::size_t symbol = 0; symbol < market_.size(); ++symbol) {
    if (now_ % market_.spec(symbol).tickIntervalMs != 0) continue;
    if (recording_ && recording_->symbol == symbol) continue;
    ticked[symbol] = true;
    market_.advance(symbol, now_ / 1000);
  }
  publish(ticked);
}

void Exchange::produceRecordedTick() {
  auto& recording = *recording_;
  const Tick& tick = recording.ticks[recording.next++];
  now_ = tick.epoch * 1000;
  market_.record(recording.symbol, tick);
  std::vector<bool> ticked(market_.size(), false);
  ticked[recording.symbol] = true;
  publish(ticked);
}

void Exchange::publish(const std::vector<bool>& ticked) {
  std::vector<bool> followed(market_.size(), false);
  for (const auto& [connectionId, connection] : connections_) {
    if (!connection.open) continue;
    for (const auto& [id, subscription] : connection.streams) {
      if (subscription.kind == StreamKind::Ticks) followed[subscription.symbol] = true;
    }
  }
  for (std::size_t symbol = 0; symbol < market_.size(); ++symbol) {
    if (!followed[symbol] || !ticked[symbol]) continue;
    // The payload is written once per tick; each subscriber's id goes in between its halves
    // (members sorted: ask, bid, epoch, id, pip_size, quote, symbol).
    const auto& spec = market_.spec(symbol);
    const auto& tick = market_.last(symbol);
    auto [ask, bid] = askAndBid(symbol);
    std::string head = R"({"ask":)" + shortestNumber(ask) + R"(,"bid":)" + shortestNumber(bid) +
                       R"(,"epoch":)" + std::to_string(tick.epoch);
    std::string tail = R"("pip_size":)" + std::to_string(spec.decimals) + R"(,"quote":)" +
                       shortestNumber(tick.quote) + R"(,"symbol":)" + Doc(spec.symbol).dump() + "}";
    for (auto& [connectionId, connection] : connections_) {
      if (!connection.open) continue;
      for (auto& [id, subscription] : connection.streams) {
        if (subscription.kind != StreamKind::Ticks || subscription.symbol != symbol) continue;
        streamTick(connection, id, subscription, head, tail);
      }
    }
  }

  std::vector<std::int64_t> open(openContracts_.begin(), openContracts_.end());
  for (auto contractId : open) {
    auto& contract = contracts_.at(contractId);
    const auto symbol = contract.terms.symbolIndex;
    if (!ticked[symbol]) continue;
    if (contract.onTick(market_.last(symbol), market_.spec(symbol).decimals)) {
      settle(contract);
    } else if (contract.entered() && options_.runningUpdates) {
      sendContractUpdate(contract, UpdateStage::Running);
    }
  }

  std::erase_if(otps_, [&](const auto& entry) { return entry.second.expiresMs <= now_; });
  if (options_.idleTimeoutMs > 0) {
    for (auto& [id, connection] : connections_) {
      if (connection.open && now_ - connection.lastActivityMs > options_.idleTimeoutMs) {
        drop(id, DropKind::CloseFrame);
      }
    }
  }
}

void Exchange::settle(Contract& contract) {
  contract.sellTransactionId = newTransactionId();
  openContracts_.erase(contract.contractId);
  auto* account = findAccount(contract.accountId);
  if (account && contract.status == ContractStatus::Won) account->balance += contract.terms.payout;

  if (options_.expiryUpdate == ExpiryUpdate::Open) {
    sendContractUpdate(contract, UpdateStage::ExpiredOpen);
  } else if (options_.expiryUpdate == ExpiryUpdate::WithResult) {
    sendContractUpdate(contract, UpdateStage::ExpiredWithResult);
  }
  sendContractUpdate(contract, UpdateStage::Sold);
  if (options_.duplicateTerminal) sendContractUpdate(contract, UpdateStage::Sold);

  // The contract's own streams end with its sale; the all-contracts streams go on.
  for (auto& [connectionId, connection] : connections_) {
    std::erase_if(connection.streams, [&](const auto& entry) {
      return entry.second.kind == StreamKind::Contract &&
             entry.second.contractId == contract.contractId;
    });
  }
  if (contract.status == ContractStatus::Won) sendBalance(contract.accountId);
  sendTransaction(contract, true);
}

void Exchange::sendContractUpdate(const Contract& contract, UpdateStage stage) {
  const auto symbol = contract.terms.symbolIndex;
  Doc base = contractUpdate(contract, market_.spec(symbol), market_.last(symbol), stage);
  for (auto& [connectionId, connection] : connections_) {
    if (!connection.open) continue;
    for (const auto& [id, subscription] : connection.streams) {
      bool follows = (subscription.kind == StreamKind::Contract &&
                      subscription.contractId == contract.contractId) ||
                     (subscription.kind == StreamKind::AllContracts &&
                      connection.accountId == contract.accountId);
      if (!follows) continue;
      Doc update = base;
      update["id"] = id;
      stream(connection, id, subscription, "proposal_open_contract", "proposal_open_contract",
             std::move(update));
    }
  }
}

void Exchange::sendBalance(const std::string& accountId) {
  const auto* account = findAccount(accountId);
  if (!account) return;
  for (auto& [connectionId, connection] : connections_) {
    if (!connection.open || connection.accountId != accountId) continue;
    for (const auto& [id, subscription] : connection.streams) {
      if (subscription.kind != StreamKind::Balance) continue;
      Doc payload = balancePayload(*account);
      payload["id"] = id;
      stream(connection, id, subscription, "balance", "balance", std::move(payload));
    }
  }
}

void Exchange::sendTransaction(const Contract& contract, bool sale) {
  const auto* account = findAccount(contract.accountId);
  if (!account) return;
  const auto& symbol = market_.spec(contract.terms.symbolIndex);
  Doc event;
  event["action"] = sale ? "sell" : "buy";
  event["amount"] = sale ? centsNumber(contract.sellPrice()) : centsNumber(-contract.terms.stake);
  event["balance"] = centsNumber(account->balance);
  event["contract_id"] = contract.contractId;
  event["currency"] = contract.currency;
  event["longcode"] = longcode(contract.terms, symbol);
  event["transaction_id"] = sale ? contract.sellTransactionId : contract.buyTransactionId;
  event["transaction_time"] = now_ / 1000;
  event["underlying_symbol"] = symbol.symbol;
  if (sale) event["purchase_time"] = contract.purchaseEpoch();
  for (auto& [connectionId, connection] : connections_) {
    if (!connection.open || connection.accountId != contract.accountId) continue;
    for (const auto& [id, subscription] : connection.streams) {
      if (subscription.kind != StreamKind::Transaction) continue;
      Doc payload = event;
      payload["id"] = id;
      stream(connection, id, subscription, "transaction", "transaction", std::move(payload));
    }
  }
}

std::pair<double, double> Exchange::askAndBid(std::size_t symbol) const {
  const auto& spec = market_.spec(symbol);
  const auto& tick = market_.last(symbol);
  double scale = std::pow(10.0, spec.decimals);
  double halfSpread = std::max(1.0, std::round(tick.quote * 0.00005 * scale)) / scale;
  return {std::round((tick.quote + halfSpread) * scale) / scale,
          std::round((tick.quote - halfSpread) * scale) / scale};
}

Doc Exchange::tickPayload(std::size_t symbol) const {
  const auto& spec = market_.spec(symbol);
  const auto& tick = market_.last(symbol);
  auto [ask, bid] = askAndBid(symbol);
  Doc payload;
  payload["ask"] = quoteNumber(ask);
  payload["bid"] = quoteNumber(bid);
  payload["epoch"] = tick.epoch;
  payload["pip_size"] = spec.decimals;
  payload["quote"] = quoteNumber(tick.quote);
  payload["symbol"] = spec.symbol;
  return payload;
}

Doc Exchange::balancePayload(const Account& account) const {
  Doc payload;
  payload["balance"] = centsNumber(account.balance);
  payload["currency"] = account.spec.currency;
  payload["loginid"] = account.spec.accountId;
  return payload;
}

Doc Exchange::portfolioEntry(const Contract& contract) const {
  const auto& symbol = market_.spec(contract.terms.symbolIndex);
  Doc entry;
  entry["app_id"] = contract.appId;
  entry["buy_price"] = centsNumber(contract.terms.stake);
  entry["contract_id"] = contract.contractId;
  entry["contract_type"] = contractTypeCode(contract.terms.type);
  entry["currency"] = contract.currency;
  entry["date_start"] = contract.purchaseEpoch();
  entry["expiry_time"] = contract.purchaseEpoch() + std::int64_t{contract.terms.ticks + 1} * 2;
  entry["longcode"] = longcode(contract.terms, symbol);
  entry["payout"] = centsNumber(contract.terms.payout);
  entry["purchase_time"] = contract.purchaseEpoch();
  entry["shortcode"] = shortcode(contract.terms, symbol, contract.purchaseEpoch());
  entry["transaction_id"] = contract.buyTransactionId;
  entry["underlying_symbol"] = symbol.symbol;
  return entry;
}

void Exchange::emit(Connection& connection, const Doc& message) {
  emitText(connection, message.dump(-1, ' ', false, Doc::error_handler_t::replace));
}

void Exchange::emitText(Connection& connection, std::string text) {
  if (!connection.open || connection.silent) return;
  if (chance(chaos_.malformedFrameRate)) {
    outbox_.send(connection.id, R"({"msg_type":"tick","tick":{"quote":)");
  }
  outbox_.send(connection.id, std::move(text));
}

// The hot stream: its frames are spliced from text parts rather than built as JSON trees, with
// the same members in the same order as every other frame.
void Exchange::streamTick(Connection& connection, const std::string& id, Subscription& subscription,
                          const std::string& head, const std::string& tail) {
  if (subscription.tickPrefix.empty()) {
    Doc message = envelope(subscription.request, "tick");
    message["subscription"] = {{"id", id}};
    subscription.tickPrefix = message.dump(-1, ' ', false, Doc::error_handler_t::replace);
    subscription.tickPrefix.back() = ',';
    subscription.tickPrefix += R"("tick":)";
  }
  std::string frame;
  frame.reserve(subscription.tickPrefix.size() + head.size() + tail.size() + id.size() + 16);
  frame += subscription.tickPrefix;
  frame += head;
  frame += R"(,"id":")";
  frame += id;
  frame += R"(",)";
  frame += tail;
  frame += '}';
  emitText(connection, std::move(frame));
}

void Exchange::reply(Connection& connection, const Doc& message) {
  if (activeFault_) {
    if (activeFault_->swallow) return;
    heldFrames_.emplace(
        now_ + activeFault_->delayMs,
        std::make_pair(connection.id, message.dump(-1, ' ', false, Doc::error_handler_t::replace)));
    return;
  }
  emit(connection, message);
}

Doc Exchange::envelope(const Doc& request, std::string_view msgType) const {
  Doc message = Doc::object();
  message["echo_req"] = request;
  message["msg_type"] = msgType;
  if (auto it = request.find("req_id"); it != request.end() && it->is_number_integer()) {
    message["req_id"] = *it;
  }
  if (auto it = request.find("passthrough"); it != request.end() && it->is_object()) {
    message["passthrough"] = *it;
  }
  return message;
}

Doc Exchange::failure(const Doc& request, std::string_view msgType, const Failure& failure) const {
  Doc message = envelope(request, msgType);
  Doc error = {{"code", failure.code}, {"message", failure.message}};
  if (!failure.field.empty()) error["details"] = {{"field", failure.field}};
  message["error"] = std::move(error);
  return message;
}

void Exchange::stream(Connection& connection, const std::string& id,
                      const Subscription& subscription, std::string_view msgType,
                      std::string_view member, Doc payload) {
  Doc message = envelope(subscription.request, msgType);
  message["subscription"] = {{"id", id}};
  message[std::string(member)] = std::move(payload);
  emit(connection, message);
}

ConnectionId Exchange::openConnection(const UpgradeVerdict& verdict) {
  ConnectionId id = nextConnection_++;
  Connection connection;
  connection.id = id;
  connection.accountId = verdict.accountId;
  connection.appId = verdict.appId;
  connection.token = verdict.token;
  connection.lastActivityMs = now_;
  connections_.emplace(id, std::move(connection));
  return id;
}

void Exchange::connectionClosed(ConnectionId id) {
  auto* connection = findConnection(id);
  if (!connection || !connection->open) return;
  // Streams and proposal ids belong to the connection; its contracts go on without it.
  connection->open = false;
  connection->streams.clear();
  connection->proposals.clear();
  connection->proposalOrder.clear();
  connection->budgets.clear();
}

void Exchange::delayNextReply(std::string call, std::int64_t delayMs) {
  replyFaults_[std::move(call)].push_back(ReplyFault{false, delayMs});
}

void Exchange::swallowNextReply(std::string call) {
  replyFaults_[std::move(call)].push_back(ReplyFault{true, 0});
}

void Exchange::sendMalformed(std::optional<ConnectionId> target, const std::string& text) {
  for (auto& [id, connection] : connections_) {
    if (connection.open && !connection.silent && (!target || *target == id)) {
      outbox_.send(id, text);
    }
  }
}

void Exchange::silence(std::optional<ConnectionId> target) {
  for (auto& [id, connection] : connections_) {
    if (connection.open && (!target || *target == id)) connection.silent = true;
  }
}

void Exchange::drop(std::optional<ConnectionId> target, DropKind kind) {
  for (auto& [id, connection] : connections_) {
    if (!connection.open || (target && *target != id)) continue;
    connectionClosed(id);
    outbox_.drop(id, kind);
  }
}

void Exchange::setContractEnding(ExpiryUpdate expiry, bool duplicateTerminal) {
  options_.expiryUpdate = expiry;
  options_.duplicateTerminal = duplicateTerminal;
}

void Exchange::playRecorded(std::string_view symbol, std::vector<Tick> ticks) {
  auto index = market_.find(symbol);
  if (index == market_.size()) throw Error("unknown symbol " + std::string(symbol));
  std::int64_t last = now_;
  for (const auto& tick : ticks) {
    if (tick.epoch * 1000 <= last) {
      throw Error("a recorded tick of " + std::string(symbol) +
                  " does not come after the one before it");
    }
    last = tick.epoch * 1000;
  }
  recording_ = Recording{index, std::move(ticks), 0, 3 * market_.spec(index).tickIntervalMs};
}

bool Exchange::inRecordedGap(std::size_t symbol) const {
  if (!recording_ || recording_->symbol != symbol) return false;
  const auto& r = *recording_;
  if (r.next == 0) return false;              // not started: the market opens at its first tick
  if (r.next >= r.ticks.size()) return true;  // played to its end: no more ticks will come
  return r.ticks[r.next].epoch * 1000 - r.ticks[r.next - 1].epoch * 1000 > r.gapMs;
}

void Exchange::scriptQuotes(std::string_view symbol, std::vector<double> quotes) {
  auto index = market_.find(symbol);
  if (index == market_.size()) throw Error("unknown symbol " + std::string(symbol));
  market_.script(index, std::move(quotes));
}

namespace {
// What the broker writes for the codes a test forces without a message of its own.
std::string defaultMessage(std::string_view code) {
  if (code == "RateLimit") return "You have reached the rate limit.";
  if (code == "InvalidToken") return "The token is invalid, expired or revoked.";
  if (code == "MarketIsClosed") return "This market is presently closed.";
  if (code == "PriceMoved") {
    return "The underlying market has moved too much since you priced the contract.";
  }
  if (code == "OfferingsValidationError") return "Trading is not offered for this asset.";
  if (code == "InvalidSymbol") return "Symbol is invalid.";
  if (code == "ContractCreationFailure") return "Cannot create contract.";
  return "Sorry, an error occurred while processing your request.";
}
}  // namespace

void Exchange::failNextCall(std::string call, std::string code, std::string message) {
  if (message.empty()) message = defaultMessage(code);
  callFailures_[std::move(call)].push_back(Failure{std::move(code), std::move(message), ""});
}

void Exchange::setMarketClosed(std::string_view symbol, bool closed) {
  auto index = market_.find(std::string(symbol));
  if (index == market_.size()) throw Error("unknown symbol " + std::string(symbol));
  if (closed) {
    closedMarkets_.insert(index);
  } else {
    closedMarkets_.erase(index);
  }
}

void Exchange::setMarketSuspended(std::string_view symbol, bool suspended) {
  auto index = market_.find(std::string(symbol));
  if (index == market_.size()) throw Error("unknown symbol " + std::string(symbol));
  if (suspended) {
    suspendedMarkets_.insert(index);
  } else {
    suspendedMarkets_.erase(index);
  }
}

void Exchange::setBalance(std::string_view accountId, double balance) {
  auto* account = findAccount(accountId);
  if (!account) throw Error("unknown account " + std::string(accountId));
  account->balance = static_cast<Cents>(std::llround(balance * 100));
  sendBalance(account->spec.accountId);
}

std::vector<LedgerEntry> Exchange::ledger() const {
  std::vector<LedgerEntry> entries;
  for (const auto& [id, contract] : contracts_) entries.push_back(ledgerEntry(contract));
  return entries;
}

std::vector<LedgerEntry> Exchange::takeEndedBefore(std::int64_t epoch) {
  std::vector<LedgerEntry> entries;
  std::erase_if(contracts_, [&](const auto& item) {
    const auto& contract = item.second;
    if (!contract.settled() || contract.ticks.back().epoch >= epoch) return false;
    entries.push_back(ledgerEntry(contract));
    return true;
  });
  return entries;
}

LedgerEntry Exchange::ledgerEntry(const Contract& contract) const {
  LedgerEntry entry;
  entry.contractId = contract.contractId;
  entry.accountId = contract.accountId;
  entry.contractType = contractTypeCode(contract.terms.type);
  entry.symbol = market_.spec(contract.terms.symbolIndex).symbol;
  entry.digit = contract.terms.digit;
  entry.stake = static_cast<double>(contract.terms.stake) / 100.0;
  entry.payout = static_cast<double>(contract.terms.payout) / 100.0;
  entry.purchaseEpoch = contract.purchaseEpoch();
  if (contract.entered()) entry.entry = contract.ticks.front();
  if (contract.settled()) entry.exit = contract.ticks.back();
  entry.status = statusText(contract.status);
  entry.sellPrice = static_cast<double>(contract.sellPrice()) / 100.0;
  return entry;
}

std::optional<double> Exchange::balance(std::string_view accountId) const {
  auto it = accounts_.find(accountId);
  if (it == accounts_.end()) return std::nullopt;
  return static_cast<double>(it->second.balance) / 100.0;
}

std::map<std::string, double> Exchange::balances() const {
  std::map<std::string, double> result;
  for (const auto& [id, account] : accounts_) {
    result[id] = static_cast<double>(account.balance) / 100.0;
  }
  return result;
}

std::vector<ConnectionInfo> Exchange::connections() const {
  std::vector<ConnectionInfo> result;
  for (const auto& [id, connection] : connections_) {
    result.push_back(
        {id, connection.accountId, connection.open, connection.streams.size(), connection.silent});
  }
  return result;
}

std::optional<Tick> Exchange::lastTick(std::string_view symbol) const {
  auto index = market_.find(symbol);
  if (index == market_.size()) return std::nullopt;
  return market_.last(index);
}

void Exchange::clearObservations() {
  clientFrames_.clear();
  restCalls_.clear();
}

std::string Exchange::newId() {
  std::uint64_t high = splitMix(options_.seed ^ (idCounter_ * 2));
  std::uint64_t low = splitMix(options_.seed ^ (idCounter_ * 2 + 1));
  ++idCounter_;
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xffff),
                static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

std::int64_t Exchange::newContractId() {
  lastContractId_ = std::max(lastContractId_ + 1, (now_ / 1000 - kIdEpoch) * 1000);
  return lastContractId_;
}

std::int64_t Exchange::newTransactionId() {
  lastTransactionId_ = std::max(lastTransactionId_ + 1, (now_ / 1000 - kIdEpoch) * 2000);
  return lastTransactionId_;
}

Exchange::Connection* Exchange::findConnection(ConnectionId id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : &it->second;
}

Exchange::Account* Exchange::findAccount(std::string_view accountId) {
  auto it = accounts_.find(accountId);
  return it == accounts_.end() ? nullptr : &it->second;
}

bool Exchange::chance(double rate) {
  if (rate <= 0) return false;
  return std::uniform_real_distribution<double>(0.0, 1.0)(chaosRandom_) < rate;
}

}  // namespace nalvor::sim
