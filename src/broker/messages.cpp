#include "broker/messages.h"

#include <cmath>

#include "broker/broker_error.h"
#include "platform/error.h"
#include "platform/numbers.h"

namespace nalvor::broker {
namespace {

// Fails the operation when the reply carries an error (a null one counts as none), with what the
// error's code means.
void throwIfError(const Json& reply, const char* fallback) {
  auto error = reply.find("error");
  if (error == reply.end() || error->is_null()) return;
  const auto kind = kindOfReplyCode(replyErrorCode(reply));
  if (error->is_object()) {
    auto message = error->find("message");
    if (message != error->end() && message->is_string() && !message->get<std::string>().empty()) {
      throw BrokerError(kind, message->get<std::string>());
    }
  }
  throw BrokerError(kind, fallback);
}

const Json& requireMember(const Json& object, const char* name, const char* reply) {
  if (object.is_object()) {
    auto it = object.find(name);
    if (it != object.end() && !it->is_null()) return *it;
  }
  throw Error(std::string("unreadable ") + reply + " reply: no " + name);
}

}  // namespace

Json heartbeatMessage() { return Json{{"ping", 1}}; }

Json tickSubscription(const std::string& symbol) {
  Json message;
  message["ticks"] = symbol;
  message["subscribe"] = 1;
  return message;
}

Json forgetRequest(const std::string& streamId) { return Json{{"forget", streamId}}; }

Json balanceSubscription() {
  Json message;
  message["balance"] = 1;
  message["subscribe"] = 1;
  return message;
}

Json proposalRequest(const ProposalParams& params) {
  Json message;
  message["proposal"] = 1;
  message["amount"] = jsonNumber(params.stake);
  message["basis"] = "stake";
  message["contract_type"] = params.contractType;
  message["currency"] = "USD";
  message["underlying_symbol"] = params.symbol;
  message["duration"] = params.duration;
  message["duration_unit"] = params.durationUnit;
  if (params.barrier) message["barrier"] = *params.barrier;
  return message;
}

Json buyRequest(const Json& proposalId, double price) {
  Json message;
  message["buy"] = proposalId;
  message["price"] = jsonNumber(price);
  return message;
}

Json contractSubscription(const Json& contractId) {
  Json message;
  message["proposal_open_contract"] = 1;
  message["contract_id"] = contractId;
  message["subscribe"] = 1;
  return message;
}

Json portfolioRequest() { return Json{{"portfolio", 1}}; }

Json tickHistoryRequest(const std::string& symbol, int count) {
  Json message;
  message["ticks_history"] = symbol;
  message["end"] = "latest";
  message["count"] = count;
  message["style"] = "ticks";
  return message;
}

Json profitTableRequest(std::int64_t offset) {
  return Json{{"profit_table", 1},
              {"description", 1},
              {"limit", kProfitTablePage},
              {"offset", offset},
              {"sort", "DESC"}};
}

Json activeSymbolsRequest() { return Json{{"active_symbols", "brief"}}; }

Json contractsForRequest(const std::string& symbol) { return Json{{"contracts_for", symbol}}; }

Proposal readProposalReply(const Json& reply) {
  throwIfError(reply, "PROPOSAL_FAILED");
  const Json& proposal = requireMember(reply, "proposal", "proposal");
  Proposal result;
  result.id = requireMember(proposal, "id", "proposal");
  auto askPrice = readNumber(requireMember(proposal, "ask_price", "proposal"));
  if (!askPrice) throw Error("unreadable proposal reply: ask_price is not a number");
  result.askPrice = *askPrice;
  // Only the price is needed to buy: a payout that cannot be read leaves the proposal usable.
  if (auto payout = proposal.find("payout"); payout != proposal.end()) {
    result.payout = readNumber(*payout);
  }
  return result;
}

BuyResult readBuyReply(const Json& reply) {
  throwIfError(reply, "BUY_FAILED");
  const Json& buy = requireMember(reply, "buy", "buy");
  BuyResult result{requireMember(buy, "contract_id", "buy")};
  if (auto price = buy.find("buy_price"); price != buy.end()) result.buyPrice = readNumber(*price);
  return result;
}

// The broker gives the application ID as a number; it is kept as the text the client connects with.
std::string appIdOf(const Json& entry) {
  auto it = entry.find("app_id");
  if (it == entry.end()) return {};
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<OpenContract> readPortfolioReply(const Json& reply) {
  throwIfError(reply, "PORTFOLIO_FAILED");
  const Json& contracts =
      requireMember(requireMember(reply, "portfolio", "portfolio"), "contracts", "portfolio");
  if (!contracts.is_array()) throw Error("unreadable portfolio reply: contracts is not a list");
  std::vector<OpenContract> result;
  for (const auto& entry : contracts) {
    // An entry that cannot be read explains no lost buy; the others still can.
    if (!entry.is_object() || !entry.contains("contract_id")) continue;
    auto price = entry.contains("buy_price") ? readNumber(entry["buy_price"]) : std::nullopt;
    auto time = entry.find("purchase_time");
    auto type = entry.find("contract_type");
    auto symbol = entry.find("underlying_symbol");
    if (!price || time == entry.end() || !time->is_number_integer() || type == entry.end() ||
        !type->is_string() || symbol == entry.end() || !symbol->is_string()) {
      continue;
    }
    result.push_back({.contractId = entry["contract_id"],
                      .contractType = type->get<std::string>(),
                      .symbol = symbol->get<std::string>(),
                      .buyPrice = *price,
                      .purchaseTime = time->get<std::int64_t>(),
                      .appId = appIdOf(entry)});
  }
  return result;
}

EndedContracts readProfitTableReply(const Json& reply) {
  throwIfError(reply, "PROFIT_TABLE_FAILED");
  const Json& transactions = requireMember(requireMember(reply, "profit_table", "profit_table"),
                                           "transactions", "profit_table");
  if (!transactions.is_array()) {
    throw Error("unreadable profit_table reply: transactions is not a list");
  }
  EndedContracts result;
  result.tableEnd = static_cast<std::int64_t>(transactions.size()) < kProfitTablePage;
  for (const auto& entry : transactions) {
    if (!entry.is_object()) continue;
    auto time = entry.find("purchase_time");
    auto sold = entry.find("sell_time");
    // Taken even from an entry that names no contract: it says how far back the page reached.
    auto ended = sold != entry.end() && sold->is_number_integer() ? sold : time;
    if (ended != entry.end() && ended->is_number_integer() &&
        (!result.earliest || ended->get<std::int64_t>() < *result.earliest)) {
      result.earliest = ended->get<std::int64_t>();
    }
    if (!entry.contains("contract_id")) continue;
    auto price = entry.contains("buy_price") ? readNumber(entry["buy_price"]) : std::nullopt;
    if (!price || time == entry.end() || !time->is_number_integer()) continue;
    auto text = [&entry](const char* name) {
      auto it = entry.find(name);
      return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    OpenContract contract{entry["contract_id"], text("contract_type"), text("underlying_symbol"),
                          *price, time->get<std::int64_t>()};
    contract.shortcode = text("shortcode");
    contract.appId = appIdOf(entry);
    // Without its type and symbol, or a shortcode that names them, it explains no lost buy.
    if ((contract.contractType.empty() || contract.symbol.empty()) && contract.shortcode.empty()) {
      continue;
    }
    result.contracts.push_back(std::move(contract));
  }
  return result;
}

std::optional<int> readPipSize(const Json& value) {
  auto number = readNumber(value);
  // The tick stream's pip size counts decimals; a fraction (0.01) is another call's minimum move.
  if (!number || *number < 0 || *number > 15 || std::trunc(*number) != *number) {
    return std::nullopt;
  }
  return static_cast<int>(*number);
}

TickHistory readTickHistoryReply(const Json& reply) {
  throwIfError(reply, "TICKS_HISTORY_FAILED");
  const Json& history = requireMember(reply, "history", "ticks_history");
  const Json& prices = requireMember(history, "prices", "ticks_history");
  const Json& times = requireMember(history, "times", "ticks_history");
  if (!prices.is_array() || !times.is_array() || prices.size() != times.size()) {
    throw Error("unreadable ticks_history reply: prices and times do not pair");
  }
  TickHistory result;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    auto price = readNumber(prices[i]);
    if (!price || !times[i].is_number_integer()) continue;
    result.prices.push_back(*price);
    result.times.push_back(times[i].get<std::int64_t>());
  }
  if (auto pip = reply.find("pip_size"); pip != reply.end()) result.pipSize = readPipSize(*pip);
  return result;
}

namespace {

// The readers of the discovery replies: a member may be missing (or null), never of another type.
class StrictReader {
 public:
  StrictReader(const Json& object, const char* reply) : object_(object), reply_(reply) {}

  std::string text(const char* name) const {
    const Json* value = find(name);
    if (!value) return {};
    if (!value->is_string()) fail(name, "is not a text");
    return value->get<std::string>();
  }
  std::optional<double> number(const char* name) const {
    const Json* value = find(name);
    if (!value) return std::nullopt;
    auto number = value->is_number() ? readNumber(*value) : std::nullopt;
    if (!number) fail(name, "is not a number");
    return number;
  }
  // A flag is 0 or 1, as the broker writes its flags; true and false are taken as well.
  std::optional<bool> flag(const char* name) const {
    const Json* value = find(name);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer() && (*value == 0 || *value == 1)) return *value == 1;
    fail(name, "is not 0 or 1");
  }
  // "5t": a duration in ticks; none for a duration in other units.
  std::optional<int> ticks(const char* name) const {
    std::string duration = text(name);
    if (duration.size() < 2 || duration.size() > 4 || duration.back() != 't') return std::nullopt;
    int count = 0;
    for (std::size_t i = 0; i + 1 < duration.size(); ++i) {
      if (duration[i] < '0' || duration[i] > '9') return std::nullopt;
      count = count * 10 + (duration[i] - '0');
    }
    return count;
  }

 private:
  const Json* find(const char* name) const {
    auto it = object_.find(name);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  [[noreturn]] void fail(const char* name, const char* problem) const {
    throw Error(std::string("unreadable ") + reply_ + " reply: " + name + " " + problem);
  }

  const Json& object_;
  const char* reply_;
};

const Json& requireList(const Json& value, const char* name, const char* reply) {
  if (!value.is_array())
    throw Error(std::string("unreadable ") + reply + " reply: " + name + " is not a list");
  return value;
}

const Json& requireObject(const Json& value, const char* reply) {
  if (!value.is_object())
    throw Error(std::string("unreadable ") + reply + " reply: an entry is not an object");
  return value;
}

}  // namespace

std::vector<ActiveSymbol> readActiveSymbolsReply(const Json& reply) {
  throwIfError(reply, "ACTIVE_SYMBOLS_FAILED");
  const char* kReply = "active_symbols";
  const Json& list = requireList(requireMember(reply, kReply, kReply), kReply, kReply);
  std::vector<ActiveSymbol> symbols;
  for (const auto& entry : list) {
    StrictReader item(requireObject(entry, kReply), kReply);
    ActiveSymbol symbol{.symbol = item.text("underlying_symbol"),
                        .name = item.text("underlying_symbol_name"),
                        .symbolType = item.text("underlying_symbol_type"),
                        .market = item.text("market"),
                        .marketName = item.text("market_display_name"),
                        .submarket = item.text("submarket"),
                        .submarketName = item.text("submarket_display_name"),
                        .subgroup = item.text("subgroup"),
                        .subgroupName = item.text("subgroup_display_name"),
                        .pipSize = item.number("pip_size"),
                        .exchangeOpen = item.flag("exchange_is_open").value_or(true),
                        .tradingSuspended = item.flag("is_trading_suspended").value_or(false)};
    if (symbol.symbol.empty()) continue;
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

std::vector<OfferedContract> readContractsForReply(const Json& reply) {
  throwIfError(reply, "CONTRACTS_FOR_FAILED");
  const char* kReply = "contracts_for";
  const Json& offered = requireMember(reply, kReply, kReply);
  const Json& list = requireList(requireMember(offered, "available", kReply), "available", kReply);
  std::vector<OfferedContract> contracts;
  for (const auto& entry : list) {
    StrictReader item(requireObject(entry, kReply), kReply);
    OfferedContract contract{.contractType = item.text("contract_type"),
                             .category = item.text("contract_category"),
                             .expiryType = item.text("expiry_type"),
                             .minTicks = item.ticks("min_contract_duration"),
                             .maxTicks = item.ticks("max_contract_duration")};
    if (contract.contractType.empty()) continue;
    contracts.push_back(std::move(contract));
  }
  return contracts;
}

}  // namespace nalvor::broker
