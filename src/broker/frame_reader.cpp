#include "broker/frame_reader.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace nalvor::broker {
namespace {

namespace od = simdjson::ondemand;
using simdjson::ondemand::json_type;

// Member names are compared as the frame writes them: the broker writes none with escapes, and
// one so written is taken for an unknown member.

// A number the broker sends either as a JSON number or as a numeric text ("0.95").
std::optional<double> numberOf(od::value value) {
  switch (value.type()) {
    case json_type::number:
      return double(value.get_double());
    case json_type::string: {
      std::string_view text = value.get_string();
      double result = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
      // "nan" and "inf" are no amount: compared with a limit, they would never reach it.
      if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
          !std::isfinite(result)) {
        return std::nullopt;
      }
      return result;
    }
    default:
      return std::nullopt;
  }
}

// An integer that a signed 64-bit number holds; none for any other value.
std::optional<std::int64_t> integerOf(od::value value) {
  if (value.type() != json_type::number) return std::nullopt;
  if (value.get_number_type() != simdjson::ondemand::number_type::signed_integer) {
    return std::nullopt;
  }
  return std::int64_t(value.get_int64());
}

std::string_view textOf(od::value value) {
  return value.type() == json_type::string ? std::string_view(value.get_string())
                                           : std::string_view();
}

// 1, or true; anything else is not.
bool flagOf(od::value value) {
  switch (value.type()) {
    case json_type::boolean:
      return bool(value.get_bool());
    case json_type::number:
    case json_type::string:
      return numberOf(value) == 1.0;
    default:
      return false;
  }
}

// A count of decimals (2, or 2.0), or none: a fraction (0.01) is another call's minimum move.
std::optional<int> pipSizeOf(od::value value) {
  auto number = numberOf(value);
  if (!number || *number < 0 || *number > 15 || std::trunc(*number) != *number) {
    return std::nullopt;
  }
  return static_cast<int>(*number);
}

void readTick(od::value value, TickFrame& tick) {
  tick = {};
  if (value.type() != json_type::object) return;
  tick.isObject = true;
  for (auto field : value.get_object()) {
    od::raw_json_string key = field.key();
    if (key == "quote") {
      tick.hasQuote = true;
      tick.quote = numberOf(field.value());
    } else if (key == "symbol") {
      tick.symbol = textOf(field.value());
    } else if (key == "id") {
      tick.id = textOf(field.value());
    } else if (key == "epoch") {
      tick.epoch = integerOf(field.value());
    } else if (key == "pip_size") {
      tick.pipSize = pipSizeOf(field.value());
    }
  }
}

void readBalance(od::value value, BalanceFrame& balance) {
  balance = {};
  if (value.type() != json_type::object) return;
  balance.isObject = true;
  for (auto field : value.get_object()) {
    od::raw_json_string key = field.key();
    if (key == "balance") {
      balance.balance = numberOf(field.value());
    } else if (key == "currency") {
      balance.currency = textOf(field.value());
    }
  }
}

// A value as the document reader would hold it.
Json jsonOf(od::value value) {
  switch (value.type()) {
    case json_type::number:
      switch (value.get_number_type()) {
        case simdjson::ondemand::number_type::signed_integer:
          return Json(std::int64_t(value.get_int64()));
        case simdjson::ondemand::number_type::unsigned_integer:
          return Json(std::uint64_t(value.get_uint64()));
        default:
          return Json(double(value.get_double()));
      }
    case json_type::string:
      return Json(std::string(std::string_view(value.get_string())));
    case json_type::boolean:
      return Json(bool(value.get_bool()));
    case json_type::null:
      return Json();
    case json_type::object: {
      od::object object = value.get_object();
      return Json::parse(std::string_view(object.raw_json()));
    }
    case json_type::array: {
      od::array array = value.get_array();
      return Json::parse(std::string_view(array.raw_json()));
    }
    default:
      return Json();
  }
}

void readContract(od::value value, ContractFrame& contract) {
  contract = {};
  if (value.type() != json_type::object) return;
  contract.isObject = true;
  for (auto field : value.get_object()) {
    od::raw_json_string key = field.key();
    if (key == "contract_id") {
      contract.contractId = jsonOf(field.value());
    } else if (key == "status") {
      od::value status = field.value();
      contract.hasStatus = status.type() == json_type::string;
      contract.status = contract.hasStatus ? std::string_view(status.get_string()) : "";
    } else if (key == "profit") {
      contract.hasProfit = true;
      contract.profit = numberOf(field.value());
    } else if (key == "is_sold") {
      contract.sold = flagOf(field.value());
    }
  }
}

void readProposal(od::value value, ProposalFrame& proposal) {
  proposal = {};
  if (value.type() != json_type::object) return;
  proposal.isObject = true;
  for (auto field : value.get_object()) {
    od::raw_json_string key = field.key();
    if (key == "id") {
      proposal.id = jsonOf(field.value());
    } else if (key == "ask_price") {
      od::value price = field.value();
      proposal.hasAskPrice = price.type() != json_type::null;
      proposal.askPrice = proposal.hasAskPrice ? numberOf(price) : std::nullopt;
    } else if (key == "payout") {
      proposal.payout = numberOf(field.value());
    }
  }
}

void readBuy(od::value value, BuyFrame& buy) {
  buy = {};
  if (value.type() != json_type::object) return;
  buy.isObject = true;
  for (auto field : value.get_object()) {
    od::raw_json_string key = field.key();
    if (key == "contract_id") {
      buy.contractId = jsonOf(field.value());
    } else if (key == "buy_price") {
      buy.buyPrice = numberOf(field.value());
    }
  }
}

// A whole number as the document reader takes one: any that 64 bits hold, signed or not, with
// an unsigned one past the signed range wrapped as the document's conversion to a signed one
// wraps it. None for a fraction, a whole number past 64 bits or another value; a number that
// cannot be read at all fails the frame, as it fails the document.
std::optional<std::int64_t> wholeOf(od::value value) {
  if (value.type() != json_type::number) return std::nullopt;
  std::int64_t whole = 0;
  if (value.get_int64().get(whole) == simdjson::SUCCESS) return whole;
  std::uint64_t large = 0;
  if (value.get_uint64().get(large) == simdjson::SUCCESS) return static_cast<std::int64_t>(large);
  (void)double(value.get_double());
  return std::nullopt;
}

// A listed contract's id as the document reader holds it, a whole number past 64 bits as a
// double.
Json listedIdOf(od::value value) {
  if (value.type() != json_type::number) return jsonOf(value);
  std::int64_t whole = 0;
  if (value.get_int64().get(whole) == simdjson::SUCCESS) return Json(whole);
  std::uint64_t large = 0;
  if (value.get_uint64().get(large) == simdjson::SUCCESS) return Json(large);
  return Json(double(value.get_double()));
}

// What the listings read of one entry; texts only when they are texts.
struct ListedEntry {
  bool hasId = false;  // a "contract_id" of any value, null included
  Json id;
  std::optional<double> buyPrice;
  std::optional<std::int64_t> purchaseTime;
  std::optional<std::int64_t> sellTime;
  std::optional<std::string_view> contractType;
  std::optional<std::string_view> symbol;
  std::optional<std::string_view> shortcode;
  std::string appId;
};

std::optional<std::string_view> optionalTextOf(od::value value) {
  if (value.type() != json_type::string) return std::nullopt;
  return std::string_view(value.get_string());
}

// The broker gives the application ID as a number; it is kept as the text the client connects
// with.
std::string appIdOf(od::value value) {
  if (value.type() != json_type::number) return std::string(textOf(value));
  auto whole = wholeOf(value);
  return whole ? std::to_string(*whole) : std::string();
}

// A member given twice counts as the document reader counts it: by its last value.
void readListedEntry(od::object object, ListedEntry& entry) {
  for (auto field : object) {
    od::raw_json_string key = field.key();
    if (key == "contract_id") {
      entry.hasId = true;
      entry.id = listedIdOf(field.value());
    } else if (key == "buy_price") {
      entry.buyPrice = numberOf(field.value());
    } else if (key == "purchase_time") {
      entry.purchaseTime = wholeOf(field.value());
    } else if (key == "sell_time") {
      entry.sellTime = wholeOf(field.value());
    } else if (key == "contract_type") {
      entry.contractType = optionalTextOf(field.value());
    } else if (key == "underlying_symbol") {
      entry.symbol = optionalTextOf(field.value());
    } else if (key == "shortcode") {
      entry.shortcode = optionalTextOf(field.value());
    } else if (key == "app_id") {
      entry.appId = appIdOf(field.value());
    }
  }
}

// An open contract explains a lost buy only with its id, price, purchase time, type and symbol.
void keepOpen(ListedEntry& entry, ListingFrame& listing) {
  if (!entry.hasId || !entry.buyPrice || !entry.purchaseTime || !entry.contractType ||
      !entry.symbol) {
    return;
  }
  listing.contracts.push_back({.contractId = std::move(entry.id),
                               .contractType = std::string(*entry.contractType),
                               .symbol = std::string(*entry.symbol),
                               .buyPrice = *entry.buyPrice,
                               .purchaseTime = *entry.purchaseTime,
                               .appId = std::move(entry.appId)});
}

// An ended one needs its id, price and purchase time, and its type and symbol or a shortcode
// that names them. Even an entry that names no contract says how far back the page reached.
void keepEnded(ListedEntry& entry, ListingFrame& listing) {
  if (auto ended = entry.sellTime ? entry.sellTime : entry.purchaseTime;
      ended && (!listing.earliest || *ended < *listing.earliest)) {
    listing.earliest = *ended;
  }
  if (!entry.hasId || !entry.buyPrice || !entry.purchaseTime) return;
  OpenContract contract{.contractId = std::move(entry.id),
                        .contractType = std::string(entry.contractType.value_or("")),
                        .symbol = std::string(entry.symbol.value_or("")),
                        .buyPrice = *entry.buyPrice,
                        .purchaseTime = *entry.purchaseTime,
                        .shortcode = std::string(entry.shortcode.value_or("")),
                        .appId = std::move(entry.appId)};
  if ((contract.contractType.empty() || contract.symbol.empty()) && contract.shortcode.empty()) {
    return;
  }
  listing.contracts.push_back(std::move(contract));
}

// Reads `portfolio` or `profit_table`: the object whose member `listName` is the list.
void readListing(od::value value, std::string_view listName, bool ended, ListingFrame& listing) {
  listing = {};
  listing.present = value.type() != json_type::null;
  if (value.type() != json_type::object) return;
  for (auto field : value.get_object()) {
    od::raw_json_string key = field.key();
    if (key != listName) continue;
    od::value list = field.value();
    listing.hasList = list.type() != json_type::null;
    listing.isList = list.type() == json_type::array;
    listing.length = 0;
    listing.contracts.clear();
    listing.earliest.reset();
    if (!listing.isList) continue;
    for (od::value item : list.get_array()) {
      ++listing.length;
      if (item.type() != json_type::object) continue;
      ListedEntry entry;
      readListedEntry(item.get_object(), entry);
      ended ? keepEnded(entry, listing) : keepOpen(entry, listing);
    }
  }
}

void readError(od::value value, Frame& frame) {
  frame.errorCode = {};
  frame.hasError = value.type() != json_type::null;
  if (value.type() != json_type::object) return;
  for (auto field : value.get_object()) {
    od::raw_json_string key = field.key();
    if (key == "code") frame.errorCode = textOf(field.value());
  }
}

void readSubscription(od::value value, Frame& frame) {
  frame.subscriptionId = {};
  if (value.type() != json_type::object) return;
  for (auto field : value.get_object()) {
    od::raw_json_string key = field.key();
    if (key == "id") frame.subscriptionId = textOf(field.value());
  }
}

// Nothing may follow the document's one value.
void requireEnd(od::document& document) {
  if (!document.current_location().error()) {
    throw simdjson::simdjson_error(simdjson::TRAILING_CONTENT);
  }
}

}  // namespace

struct FrameReader::Impl {
  od::parser parser;
  // The frame's text with the padding the reader needs behind it; it only grows.
  std::vector<char> buffer;
};

FrameReader::FrameReader() : impl_(std::make_unique<Impl>()) {}

FrameReader::~FrameReader() = default;

bool FrameReader::read(std::string_view text, Frame& frame, std::string& failure) {
  frame = {};
  auto& buffer = impl_->buffer;
  const std::size_t padded = text.size() + simdjson::SIMDJSON_PADDING;
  if (buffer.size() < padded) buffer.resize(padded);
  if (!text.empty()) std::memcpy(buffer.data(), text.data(), text.size());
  std::memset(buffer.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  try {
    od::document document =
        impl_->parser.iterate(simdjson::padded_string_view(buffer.data(), text.size(), padded));
    if (document.type() != json_type::object) {
      // A scalar or a list is passed over whole: only what follows it can make it unreadable.
      (void)std::string_view(document.raw_json());
      requireEnd(document);
      return true;
    }
    frame.isObject = true;
    for (auto field : document.get_object()) {
      od::raw_json_string key = field.key();
      if (key == "msg_type") {
        od::value type = field.value();
        frame.hasType = type.type() == json_type::string;
        frame.type = frame.hasType ? std::string_view(type.get_string()) : "";
      } else if (key == "req_id") {
        frame.reqId = integerOf(field.value());
      } else if (key == "error") {
        readError(field.value(), frame);
      } else if (key == "subscription") {
        readSubscription(field.value(), frame);
      } else if (key == "tick") {
        readTick(field.value(), frame.tick);
      } else if (key == "balance") {
        readBalance(field.value(), frame.balance);
      } else if (key == "proposal_open_contract") {
        readContract(field.value(), frame.contract);
      } else if (key == "proposal") {
        readProposal(field.value(), frame.proposal);
      } else if (key == "buy") {
        readBuy(field.value(), frame.buy);
      } else if (key == "portfolio") {
        readListing(field.value(), "contracts", /*ended=*/false, frame.portfolio);
      } else if (key == "profit_table") {
        readListing(field.value(), "transactions", /*ended=*/true, frame.profitTable);
      }
    }
    requireEnd(document);
  } catch (const simdjson::simdjson_error& e) {
    failure = e.what();
    frame = {};
    return false;
  } catch (const Json::exception& e) {  // an id of another type, read again
    failure = e.what();
    frame = {};
    return false;
  }
  return true;
}

}  // namespace nalvor::broker
