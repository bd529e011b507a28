// The screen's symbol choice: the five until the broker's list is read once after the connect,
// that list (asked again after a reconnection while it could not be read) afterwards.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "ui/view_model.h"

namespace nalvor::ui {
namespace {

using namespace std::chrono_literals;

class SymbolList : public testing::ScreenFixture {
 protected:
  SymbolList() { screen = makeScreen(); }

  // Connects and lets the balance and the first tick come, after which the list is asked for.
  void connectAndStream() {
    connect();
    reply(sent("balance").back(), {{"msg_type", "balance"}, {"balance", {{"balance", 5}}}});
    reply(sent("ticks").back(),
          {{"msg_type", "tick"},
           {"tick", {{"quote", 1419.5}, {"symbol", "R_100"}, {"pip_size", 2}, {"epoch", 1000}}}});
  }

  static Json item(const char* code, const char* name, int open = 1) {
    return {{"underlying_symbol", code},
            {"underlying_symbol_name", name},
            {"market", "synthetic_index"},
            {"submarket", "random_index"},
            {"submarket_display_name", "Continuous Indices"},
            {"exchange_is_open", open},
            {"is_trading_suspended", 0}};
  }

  // Answers the list, then each symbol's offers with the terminal's four contracts.
  void answerList(const Json& symbols) {
    reply(sent("active_symbols").back(),
          {{"msg_type", "active_symbols"}, {"active_symbols", symbols}});
    for (std::size_t asked = 0; asked < symbols.size(); ++asked) {
      auto request = sent("contracts_for");
      ASSERT_EQ(request.size(), asked + 1);
      Json available = Json::array();
      for (const char* type : {"CALL", "PUT", "DIGITMATCH", "DIGITDIFF"}) {
        available.push_back({{"contract_type", type},
                             {"expiry_type", "tick"},
                             {"min_contract_duration", "1t"},
                             {"max_contract_duration", "10t"}});
      }
      reply(request.back(),
            {{"msg_type", "contracts_for"}, {"contracts_for", {{"available", available}}}});
    }
  }

  void reconnect() {
    socket().drop();
    clock.advance(2s);
    socket().accept();
    clock.settle();
  }

  static Json option(const char* value, const char* label, bool disabled = false) {
    return {{"value", value}, {"label", label}, {"disabled", disabled}};
  }
};

const Json kFive =
    Json::array({{{"label", nullptr},
                  {"options",
                   {{{"value", "R_10"}, {"label", "Volatility 10"}, {"disabled", false}},
                    {{"value", "R_25"}, {"label", "Volatility 25"}, {"disabled", false}},
                    {{"value", "R_50"}, {"label", "Volatility 50"}, {"disabled", false}},
                    {{"value", "R_75"}, {"label", "Volatility 75"}, {"disabled", false}},
                    {{"value", "R_100"}, {"label", "Volatility 100"}, {"disabled", false}}}}}});

TEST_F(SymbolList, TheBrokersListIsReadOnceAfterTheConnectAndOffersItsSymbols) {
  EXPECT_EQ(model()["trading"]["symbolGroups"], kFive);
  connectAndStream();
  ASSERT_EQ(sent("active_symbols").size(), 1u);
  EXPECT_EQ(sent("active_symbols")[0]["active_symbols"], "brief");
  EXPECT_EQ(model()["trading"]["symbolGroups"], kFive) << "the five until the list is read";

  answerList(Json::array({item("1HZ10V", "Volatility 10 (1s) Index"),
                          item("1HZ25V", "Volatility 25 (1s) Index", 0),
                          item("R_100", "Volatility 100 Index")}));
  EXPECT_EQ(model()["trading"]["symbolGroups"],
            Json::array({{{"label", "Continuous Indices"},
                          {"options",
                           {option("1HZ10V", "Volatility 10 (1s) Index"),
                            option("1HZ25V", "Volatility 25 (1s) Index (closed)", true),
                            option("R_100", "Volatility 100 Index")}}}}));
  EXPECT_EQ(model()["trading"]["symbol"], "R_100") << "still listed, still selected";

  // A closed symbol cannot be chosen, nor one the list left out; a listed one streams its ticks.
  const auto before = sent("ticks").size();
  intent({{"kind", "choose"}, {"field", "symbol"}, {"value", "1HZ25V"}});
  intent({{"kind", "choose"}, {"field", "symbol"}, {"value", "R_10"}});
  EXPECT_EQ(model()["trading"]["symbol"], "R_100");
  EXPECT_EQ(sent("ticks").size(), before);
  intent({{"kind", "choose"}, {"field", "symbol"}, {"value", "1HZ10V"}});
  ASSERT_EQ(sent("ticks").size(), before + 1);
  EXPECT_EQ(sent("ticks").back()["ticks"], "1HZ10V");
  EXPECT_EQ(model()["trading"]["chartTitle"], "1HZ10V Live Tick Chart");

  reconnect();
  EXPECT_TRUE(sent("active_symbols").empty()) << "read once";
  EXPECT_EQ(sent("ticks").back()["ticks"], "1HZ10V");
}

TEST_F(SymbolList, AListThatCouldNotBeReadIsAskedAgainAfterAReconnection) {
  connectAndStream();
  reply(sent("active_symbols").back(),
        {{"msg_type", "active_symbols"}, {"active_symbols", {{"R_10", 1}}}});
  EXPECT_TRUE(sent("contracts_for").empty());
  EXPECT_EQ(model()["trading"]["symbolGroups"], kFive);

  reconnect();
  ASSERT_EQ(sent("active_symbols").size(), 1u);
  answerList(Json::array({item("1HZ10V", "Volatility 10 (1s) Index")}));
  // The selected symbol is no longer listed: the first one open is taken, and its ticks followed.
  EXPECT_EQ(model()["trading"]["symbol"], "1HZ10V");
  EXPECT_EQ(sent("ticks").back()["ticks"], "1HZ10V");
  EXPECT_EQ(model()["trading"]["digits"]["title"], "1HZ10V Last Digits");
  EXPECT_EQ(model()["trading"]["digits"]["total"], 0) << "R_100's digits are left behind";

  reconnect();
  EXPECT_TRUE(sent("active_symbols").empty());
}

TEST_F(SymbolList, AListFromWhichNothingIsLeftKeepsTheFive) {
  connectAndStream();
  Json forex = item("frxEURUSD", "EUR/USD");
  forex["market"] = "forex";
  reply(sent("active_symbols").back(),
        {{"msg_type", "active_symbols"}, {"active_symbols", Json::array({forex})}});
  EXPECT_TRUE(sent("contracts_for").empty()) << "only synthetic indices are asked about";
  EXPECT_EQ(model()["trading"]["symbolGroups"], kFive);
  EXPECT_EQ(model()["trading"]["symbol"], "R_100");
}

TEST(SymbolChoiceModel, MarksWhatCannotBeTradedAndKeepsTheBrokersGroups) {
  auto listed = [](const char* code, const char* name, const char* group) {
    return broker::ActiveSymbol{
        .symbol = code, .name = name, .market = "synthetic_index", .submarketName = group};
  };
  std::vector<broker::ActiveSymbol> symbols = {
      listed("1HZ10V", "Volatility 10 (1s) Index", "Continuous Indices"),
      listed("R_25", "Volatility 25 Index", "Continuous Indices"),
      listed("1HZ50V", "Volatility 50 (1s) Index", "Continuous Indices"),
      listed("JD10", "Jump 10 Index", "Jump Indices"),
  };
  symbols[0].exchangeOpen = false;
  symbols[1].tradingSuspended = true;
  symbols[2].exchangeOpen = false;
  symbols[2].tradingSuspended = true;
  std::map<std::string, std::vector<broker::OfferedContract>> offered;
  for (const auto& symbol : symbols) {
    for (const char* type : {"CALL", "PUT", "DIGITMATCH", "DIGITDIFF"}) {
      offered[symbol.symbol].push_back({type, "", "tick", 1, 10});
    }
  }
  trading::TradingState trading;
  trading.symbols = trading::SymbolCatalog::fromBroker(symbols, offered);
  journal::Statistics statistics;
  ScreenState screen;
  auto model = viewModelOf(screen, DeskView{trading, true, statistics},
                           platform::WallTime{std::chrono::seconds(1'765'800'000)});
  auto option = [](const char* value, const char* label, bool disabled) {
    return Json{{"value", value}, {"label", label}, {"disabled", disabled}};
  };
  EXPECT_EQ(model["trading"]["symbolGroups"],
            Json::array({{{"label", "Continuous Indices"},
                          {"options",
                           {option("1HZ10V", "Volatility 10 (1s) Index (closed)", true),
                            option("R_25", "Volatility 25 Index (suspended)", true),
                            option("1HZ50V", "Volatility 50 (1s) Index (closed)", true)}}},
                         {{"label", "Jump Indices"},
                          {"options", Json::array({option("JD10", "Jump 10 Index", false)})}}}));
}

}  // namespace
}  // namespace nalvor::ui
