// The broker's list of symbols and of the contracts one offers: the requests, and what is read
// from the replies or why they fail.
#include <gmock/gmock.h>

#include "broker_fixture.h"

namespace nalvor::broker::fixture {

// Flattens each symbol into an array by position, so expected rows must list their values in this
// same order. A missing pipSize is stored as null, which keeps it apart from a pip of 0.
void store(Outcome& outcome, const std::vector<ActiveSymbol>& value) {
  // Starting from an array keeps an empty listing distinct from null, the value the cases use to
  // mark a failure.
  outcome.value = Json::array();
  for (const auto& s : value) {
    outcome.value.push_back({s.symbol, s.name, s.submarket, s.submarketName, s.subgroupName,
                             s.pipSize ? Json(*s.pipSize) : Json(nullptr), s.exchangeOpen,
                             s.tradingSuspended});
  }
}

// The same flattening for offered contracts. A tick contract becomes a row such as CALL, callput,
// tick, 1, 10, and a bound that is not given in ticks becomes null.
void store(Outcome& outcome, const std::vector<OfferedContract>& value) {
  outcome.value = Json::array();
  for (const auto& c : value) {
    outcome.value.push_back({c.contractType, c.category, c.expiryType,
                             c.minTicks ? Json(*c.minTicks) : Json(nullptr),
                             c.maxTicks ? Json(*c.maxTicks) : Json(nullptr)});
  }
}

namespace {

// One reply and what must come of it. The text in what goes into the trace, so it should tell the
// case apart from its neighbours in a failure message.
struct Case {
  const char* what;
  Json reply;
  Json read;  // null when the call fails
  const char* error;
};

class Discovery : public BrokerTest {
 protected:
  // Answers each case's request with its reply, under the call's message type.
  template <class Call>
  void expectReadings(const char* msgType, Call call, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto outcome = start(call());
      auto message = c.reply;
      message["msg_type"] = msgType;
      reply(message);
      // Leaves this helper and not the calling test: the remaining cases are skipped, but whatever
      // the test does afterwards still runs.
      ASSERT_TRUE(outcome->finished);
      EXPECT_EQ(outcome->error, c.error);
      // An expected empty array is not null and is therefore compared; only the failing cases skip
      // the value.
      if (!c.read.is_null()) {
        EXPECT_EQ(outcome->value, c.read);
      }
    }
  }
};

// The array is built explicitly, since braces around a single JSON value do not reliably make a
// list of one.
Json listOf(Json item) { return {{"active_symbols", Json::array({std::move(item)})}}; }

// Draws the line between what is skipped, what gets a default and what fails. An entry without its
// symbol is passed over, and a missing or null optional member is filled in. A member present with
// the wrong type fails the whole reply, so one bad entry costs the complete list.
TEST_F(Discovery, ActiveSymbolsReadsEachSymbolOrFailsOnAMalformedReply) {
  connectOpen();
  start(client->activeSymbols());
  EXPECT_EQ(socket().frames.back(), R"({"active_symbols":"brief","req_id":1})");
  // Settles the request made for the frame check, so the cases below start with nothing
  // outstanding.
  reply({{"msg_type", "active_symbols"}, {"active_symbols", Json::array()}});

  // Both flags are the opposite of what a missing flag is read as, which is open and not
  // suspended. The false and true expected for this entry can therefore only come from its
  // members. The trade count and the later member are unknown to the reader and must not disturb
  // it.
  const Json full = {{"exchange_is_open", 0},
                     {"is_trading_suspended", 1},
                     {"market", "synthetic_index"},
                     {"pip_size", 0.01},
                     {"subgroup_display_name", "Synthetics"},
                     {"submarket", "random_index"},
                     {"submarket_display_name", "Continuous Indices"},
                     {"trade_count", 4},
                     {"underlying_symbol", "1HZ10V"},
                     {"underlying_symbol_name", "Volatility 10 (1s) Index"},
                     {"some_later_member", {1, 2}}};
  // Changes one member of a fresh copy of the full entry, so a failure can be put down to that
  // member alone.
  auto with = [&](const char* name, Json value) {
    Json item = full;
    item[name] = std::move(value);
    return listOf(item);
  };
  // A flag may be 0, 1 or a boolean; 2 is refused rather than taken as true. The pip must be a
  // number here, so the text "0.01" fails, unlike the prices in proposal replies, where a text is
  // accepted.
  expectReadings("active_symbols", [&] { return client->activeSymbols(); },
                 {
                     {"every member",
                      listOf(full),
                      {{"1HZ10V", "Volatility 10 (1s) Index", "random_index", "Continuous Indices",
                        "Synthetics", 0.01, false, true}},
                      ""},
                     {"only the symbol: open, not suspended",
                      listOf({{"underlying_symbol", "R_50"}}),
                      {{"R_50", "", "", "", "", nullptr, true, false}},
                      ""},
                     {"null members count as missing",
                      listOf({{"underlying_symbol", "R_50"}, {"pip_size", nullptr}}),
                      {{"R_50", "", "", "", "", nullptr, true, false}},
                      ""},
                     {"flags as booleans",
                      with("exchange_is_open", true),
                      {{"1HZ10V", "Volatility 10 (1s) Index", "random_index", "Continuous Indices",
                        "Synthetics", 0.01, true, true}},
                      ""},
                     {"an entry without a symbol is skipped",
                      {{"active_symbols", {{{"underlying_symbol_name", "?"}}}}},
                      Json::array(),
                      ""},
                     {"the pip as a text", with("pip_size", "0.01"), nullptr,
                      "unreadable active_symbols reply: pip_size is not a number"},
                     {"a flag of 2", with("exchange_is_open", 2), nullptr,
                      "unreadable active_symbols reply: exchange_is_open is not 0 or 1"},
                     {"a name that is a number", with("underlying_symbol_name", 10), nullptr,
                      "unreadable active_symbols reply: underlying_symbol_name is not a text"},
                     {"an entry that is not an object",
                      {{"active_symbols", {"R_10"}}},
                      nullptr,
                      "unreadable active_symbols reply: an entry is not an object"},
                     {"no list",
                      {{"active_symbols", {{"R_10", 1}}}},
                      nullptr,
                      "unreadable active_symbols reply: active_symbols is not a list"},
                     {"nothing", Json::object(), nullptr,
                      "unreadable active_symbols reply: no active_symbols"},
                     {"the broker's refusal",
                      {{"error", {{"code", "InternalError"}, {"message", "Try again later."}}}},
                      nullptr,
                      "Try again later."},
                     {"a refusal without a message",
                      {{"error", {{"code", "InternalError"}}}},
                      nullptr,
                      "ACTIVE_SYMBOLS_FAILED"},
                 });
}

// Follows the same rules as the symbols: an entry without its contract_type is skipped, a member
// of the wrong type fails the reply. The durations add a step, since they arrive as a number with
// a unit in one text.
TEST_F(Discovery, ContractsForReadsEachOfferOrFailsOnAMalformedReply) {
  connectOpen();
  start(client->contractsFor("1HZ10V"));
  EXPECT_EQ(socket().frames.back(), R"({"contracts_for":"1HZ10V","req_id":1})");
  reply({{"msg_type", "contracts_for"}, {"contracts_for", {{"available", Json::array()}}}});

  // The bounds are turned into plain tick counts: "1t" gives 1 and "10t" gives 10. The member
  // barriers has no place in the result.
  const Json call = {{"contract_type", "CALL"},        {"contract_category", "callput"},
                     {"expiry_type", "tick"},          {"min_contract_duration", "1t"},
                     {"max_contract_duration", "10t"}, {"barriers", 0}};
  // Neither "15s" nor "1d" is in ticks, so both bounds are null. The offer is still listed, and
  // null must be taken as no tick bound, not as zero ticks.
  const Json intraday = {{"contract_type", "CALL"},
                         {"contract_category", "callput"},
                         {"expiry_type", "intraday"},
                         {"min_contract_duration", "15s"},
                         {"max_contract_duration", "1d"}};
  // Adds a hit_count beside the list; it stays 1 whatever the entries are and does not affect the
  // reading.
  auto offering = [](Json entries) {
    return Json{{"contracts_for", {{"available", std::move(entries)}, {"hit_count", 1}}}};
  };
  // A bare 1 has no unit. It fails the reply instead of being read as one tick, whereas a text in
  // another unit only loses the bound.
  Json badBound = call;
  badBound["min_contract_duration"] = 1;
  expectReadings("contracts_for", [&] { return client->contractsFor("1HZ10V"); },
                 {
                     {"ticks", offering({call}), {{"CALL", "callput", "tick", 1, 10}}, ""},
                     {"other units give no tick bounds",
                      offering({intraday}),
                      {{"CALL", "callput", "intraday", nullptr, nullptr}},
                      ""},
                     {"an entry without a type is skipped",
                      offering({{{"contract_category", "digits"}}}), Json::array(), ""},
                     {"a bound that is a number", offering({badBound}), nullptr,
                      "unreadable contracts_for reply: min_contract_duration is not a text"},
                     {"no list",
                      {{"contracts_for", {{"available", 4}}}},
                      nullptr,
                      "unreadable contracts_for reply: available is not a list"},
                     {"nothing offered",
                      {{"contracts_for", Json::object()}},
                      nullptr,
                      "unreadable contracts_for reply: no available"},
                     {"the broker's refusal",
                      {{"error", {{"code", "InvalidSymbol"}, {"message", "Symbol is invalid."}}}},
                      nullptr,
                      "Symbol is invalid."},
                 });
}

}  // namespace
}  // namespace nalvor::broker::fixture
