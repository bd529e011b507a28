// The account's listings, `portfolio` and `profit_table`, read by the client from the frame: each
// reply must give what the document readers (`readPortfolioReply`, `readProfitTableReply`) make
// of the same text, on time and, for the portfolio, late.
#include <boost/asio/co_spawn.hpp>
#include <optional>
#include <string>
#include <vector>

#include "broker/messages.h"
#include "broker_fixture.h"

namespace nalvor::broker::fixture {
namespace {

using namespace std::chrono_literals;

// Every member of each contract, the id as the broker wrote it (7 and "7" differ).
std::string describe(const std::vector<OpenContract>& contracts) {
  // Two listings are compared as this text, so an id's JSON type counts: 7 prints as 7 and "7"
  // keeps its quotes. No contracts at all give "[]", which differs from the empty string that a
  // `Listed` holds when nothing was listed.
  Json described = Json::array();
  for (const auto& c : contracts) {
    described.push_back({{"contractId", c.contractId},
                         {"contractType", c.contractType},
                         {"symbol", c.symbol},
                         {"buyPrice", c.buyPrice},
                         {"purchaseTime", c.purchaseTime},
                         {"shortcode", c.shortcode},
                         {"appId", c.appId}});
  }
  return described.dump();
}

// What became of one request: unfinished while the frame was one the client drops.
struct Listed {
  // Set when the request ended in either way, with a listing or with a failure. A reply that was
  // dropped leaves it false and the other members at their defaults.
  bool finished = false;
  // The failure's text. It stays empty on success, which is how `summary` and the test tell a
  // listing from a refusal.
  std::string error;
  // What `describe` gave, or empty if no listing was read; an empty listing is "[]".
  std::string contracts;
  std::size_t kept = 0;
  // This and `earliest` are filled from a profit-table page. For a portfolio both keep their
  // defaults on the client's side and the document's, so the test can compare them without asking
  // which kind of listing it has.
  bool tableEnd = false;
  std::optional<std::int64_t> earliest;
  bool operator==(const Listed&) const = default;
};

// The two overloads let one generic handler in `byClient` record either result: the type of the
// value picks the portfolio's or the page's.
void take(Listed& listed, const std::vector<OpenContract>& contracts) {
  listed.contracts = describe(contracts);
  listed.kept = contracts.size();
}
void take(Listed& listed, const EndedContracts& page) {
  // Resolves to the overload for a plain list, which fills the text and the number kept; the page
  // then adds what a portfolio does not have.
  take(listed, page.contracts);
  listed.tableEnd = page.tableEnd;
  listed.earliest = page.earliest;
}

// Puts the request's number wherever the reply has "$R", both in the echoed request and at the top
// level. The search resumes at the digits just written, which can't form a new "$R", so the loop
// ends. A text without the marker comes back unchanged.
std::string withReqId(std::string text, std::int64_t reqId) {
  for (auto at = text.find("$R"); at != std::string::npos; at = text.find("$R", at)) {
    text.replace(at, 2, std::to_string(reqId));
  }
  return text;
}

// What the document readers make of a reply; a text that is no document is dropped, as the client
// drops it.
Listed byDocument(bool ended, const std::string& text) {
  Listed listed;
  Json reply;
  try {
    // Throws for broken syntax and also for a number too large for a double, such as 1e400. Both
    // are `Json::exception`, so both return a `Listed` that is still unfinished, which `summary`
    // calls "waits".
    reply = Json::parse(text);
  } catch (const Json::exception&) {
    return listed;
  }
  // Set before the reader runs: a text that parses ends the request even if the reader then
  // throws, as it does for a refusal or a reply without its list.
  listed.finished = true;
  try {
    if (ended) {
      // If the reader throws, `take` is never entered, so the listing stays empty and `kept` stays
      // 0 beside the error. `byClient` leaves the same defaults on a failure, and the two sides
      // remain comparable.
      take(listed, readProfitTableReply(reply));
    } else {
      take(listed, readPortfolioReply(reply));
    }
  } catch (const std::exception& e) {
    listed.error = e.what();
  }
  return listed;
}

// "2 kept", the failure's text, or "waits" for a frame that was dropped.
std::string summary(const Listed& listed) {
  // The order matters: an unfinished request has neither error nor contracts and would otherwise
  // read as "0 kept", the same as an empty listing.
  if (!listed.finished) return "waits";
  if (!listed.error.empty()) return listed.error;
  return std::to_string(listed.kept) + " kept";
}

// Drives the client over the fixture's fake socket and clock. The helpers rely on the order of
// frames: a request has to be written before its number can be read, and its time limit has to
// pass before the next request starts, or a dropped reply's timeout would fall into a later case.
class ListingsTest : public BrokerTest {
 protected:
  // Reads the number from the newest frame the client wrote, so it has to be called while the
  // request is still that frame. After a heartbeat, {"ping":1}, there is no `req_id` to find and
  // `at` throws.
  std::int64_t lastReqId() { return Json::parse(socket().frames.back()).at("req_id"); }

  // Lets a request's time limit pass, the broker answering the heartbeat meanwhile.
  void waitOutTimeLimit() {
    // Ten steps of one second instead of one jump, so that a ping gets its pong within the step
    // that wrote it and the connection stays up while the request runs out.
    for (int second = 0; second < 10; ++second) {
      const auto written = socket().frames.size();
      clock.advance(1s);
      // The count must have grown in this step; otherwise a ping that is still the last frame from
      // an earlier second would be answered again.
      if (socket().frames.size() > written && socket().frames.back() == R"({"ping":1})") {
        receive(pong());
      }
    }
  }

  // The reply `text` ("$R" standing for the request's number) to a request made now.
  Listed byClient(bool ended, const std::string& text) {
    // Shared with the completion handler, which may run after the result has been copied: for a
    // dropped reply it runs during `waitOutTimeLimit`, when the request times out.
    auto listed = std::make_shared<Listed>();
    // Generic in the value because the portfolio completes with a list of contracts and the profit
    // table with a page. On failure the value is just a default one and must not be taken, or an
    // error would also carry the listing "[]".
    auto record = [listed](std::exception_ptr failure, const auto& value) {
      listed->finished = true;
      if (!failure) return take(*listed, value);
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        listed->error = e.what();
      }
    };
    if (ended) {
      boost::asio::co_spawn(io, client->profitTable(0), record);
    } else {
      boost::asio::co_spawn(io, client->portfolio(), record);
    }
    // Lets the coroutine run far enough to write its request. Before that, `lastReqId` would read
    // an older frame and the reply would carry the wrong number.
    clock.settle();
    socket().receive(withReqId(text, lastReqId()));
    clock.settle();
    // A copy made before the time limit passes. For a dropped reply the handler later records a
    // timeout in the shared object, while this copy still says unfinished, which is what the case
    // expects.
    const Listed result = *listed;
    waitOutTimeLimit();  // a dropped reply's request times out here, not in the next case
    return result;
  }

  // The same reply arriving after the portfolio request timed out: the listing its late handler
  // was given, or none.
  std::optional<std::string> lateByClient(const std::string& text) {
    // Empty means the late handler was not called; a value of "[]" means it was called with an
    // empty listing. The two are different outcomes for the test.
    auto late = std::make_shared<std::optional<std::string>>();
    auto listed = start(client->portfolio(
        [late](const std::vector<OpenContract>& open) { *late = describe(open); }));
    // Taken before the wait, since heartbeats written during it take the place of the request as
    // the last frame.
    const auto reqId = lastReqId();
    waitOutTimeLimit();
    // Makes sure the request has really ended, so that the reply sent next can reach the late
    // handler alone and not a request still waiting.
    EXPECT_EQ(listed->error, "TIMEOUT");
    socket().receive(withReqId(text, reqId));
    clock.settle();
    return *late;
  }
};

// An entry that the portfolio keeps; `extra` members follow its own.
std::string open(const std::string& id, const std::string& extra = "") {
  // The id goes in as raw JSON, so a caller wanting a text passes the quotes too. As `extra` comes
  // last, it can override a member by repeating it: open("1", R"(,"buy_price":"x")") has two
  // prices, and the last, unreadable one counts.
  return R"({"contract_id":)" + id +
         R"(,"contract_type":"CALL","buy_price":"1.00","purchase_time":1700000001,)"
         R"("underlying_symbol":"R_100")" +
         extra + "}";
}

std::string portfolioOf(const std::string& entries) {
  return R"({"echo_req":{"portfolio":1,"req_id":$R},"msg_type":"portfolio",)"
         R"("portfolio":{"contracts":[)" +
         entries + R"(]},"req_id":$R})";
}

// The `count` member says 3 however many entries are passed, so the cases about full and short
// pages depend on the entries themselves.
std::string tableOf(const std::string& entries) {
  return R"({"echo_req":{"profit_table":1,"req_id":$R},"msg_type":"profit_table",)"
         R"("profit_table":{"count":3,"transactions":[)" +
         entries + R"(]},"req_id":$R})";
}

// `count` ended contracts, each sold a second before the one before it, and `more` entries.
std::string pageOf(int count, const std::string& more = "") {
  // Entry i has id 100 + i and sale time 1700000100 - i, so a page of 50 runs from id 100, sold at
  // 1700000100, to id 149, sold at 1700000051. The entries have no type or symbol of their own,
  // just a shortcode to give them. `more` has to bring its own leading comma.
  std::string entries;
  for (int i = 0; i < count; ++i) {
    if (i) entries += ",";
    entries += R"({"contract_id":)" + std::to_string(100 + i) +
               R"(,"buy_price":1,"purchase_time":1700000000,"sell_time":)" +
               std::to_string(1700000100 - i) +
               R"(,"shortcode":"CALL_R_10_1.95_1700000000_5T_S0P_0"})";
  }
  return tableOf(entries + more);
}

// `reply` still holds "$R", because the document's reading and the client's fill in different
// numbers. `what` names the case in a failure's trace.
struct Case {
  const char* what;
  bool ended;  // a profit-table page, else a portfolio
  std::string reply;
  std::string outcome;  // as `summary` gives it
};

std::vector<Case> cases() {
  // A complete entry to set beside odd ones. Its sale at 1700000011 is later than the times of its
  // neighbours, so the earliest end has to come from another entry: in the first profit-table case
  // that is 1700000002, the purchase time of contract "8", whose sale time is a text.
  const std::string full =
      R"({"app_id":16929,"buy_price":2,"contract_id":7,"contract_type":"PUT",)"
      R"("purchase_time":1700000001,"sell_price":0,"sell_time":1700000011,)"
      R"("shortcode":"PUT_R_50_3.9_1700000001_5T_S0P_0","underlying_symbol":"R_50"})";
  // Portfolio cases come first, then profit-table pages. The counts follow from the entries: of
  // the seven at the edges of 64 bits, five are kept, because 18446744073709551616 no longer fits
  // an integer purchase time and "inf" is no price. For pages, 50 entries make a full one, and 49
  // contracts with a null also fill it, though 49 are kept.
  return {
      {"money as a number and as a numeric text, ids as a number and as a text, app ids both ways",
       false,
       portfolioOf(open("79944933588", R"(,"buy_price":1.5,"app_id":16929)") + "," +
                   open(R"("79944933589")", R"(,"app_id":"16929","longcode":"Win payout if ...")") +
                   "," + open("5", R"(,"buy_price":"2.50","payout":{"a":[1,{"b":null}]})")),
       "3 kept"},
      {"an empty list", false, portfolioOf(""), "0 kept"},
      {"entries without an id, a readable price, an integer purchase time, a text type or symbol "
       "are left out, the others kept",
       false,
       portfolioOf(
           R"({"contract_type":"CALL","buy_price":1,"purchase_time":1,"underlying_symbol":"R_10"},)" +
           open("1", R"(,"buy_price":"x")") + "," + open("2", R"(,"buy_price":null)") + "," +
           open("3", R"(,"buy_price":"")") + "," + open("4", R"(,"buy_price":" 1")") + "," +
           open("5", R"(,"purchase_time":"1700000001")") + "," +
           open("6", R"(,"purchase_time":1700000001.0)") + "," +
           open("7", R"(,"purchase_time":1.7e9)") + "," + open("8", R"(,"contract_type":5)") + "," +
           open("9", R"(,"underlying_symbol":null)") + R"(,7,"x",null,[],{},)" + open("10")),
       "1 kept"},
      {"a null id, an empty type and members of any shape are kept as they came", false,
       portfolioOf(open("null") + "," + open("11", R"(,"contract_type":"")") + "," +
                   open(R"({"a":[1]})") + "," + open("true") + "," + open("-5")),
       "5 kept"},
      {"a member given twice counts by its last value", false,
       portfolioOf(open("1", R"(,"purchase_time":"late")") + "," +
                   open("2", R"(,"contract_type":5,"contract_type":"PUT")") + "," +
                   open("3", R"(,"contract_id":"3b")")),
       "2 kept"},
      {"numbers at the edges of 64 bits, exponents, and a price of \"inf\" that is no amount",
       false,
       portfolioOf(open("18446744073709551615", R"(,"purchase_time":-0)") + "," +
                   open("18446744073709551616", R"(,"purchase_time":18446744073709551615)") + "," +
                   open("-9223372036854775809", R"(,"purchase_time":18446744073709551616)") + "," +
                   open("12", R"(,"buy_price":1e2,"app_id":1.5)") + "," +
                   open("13", R"(,"buy_price":"1e2","app_id":18446744073709551615)") + "," +
                   open("14", R"(,"buy_price":"-0.5","app_id":-3)") + "," +
                   open("15", R"(,"buy_price":"inf","app_id":null)")),
       "5 kept"},
      {"escapes in texts", false,
       portfolioOf(open(R"("\u0031\"2")", R"(,"underlying_symbol":"R_\u0031\u0030")")), "1 kept"},
      {"a refusal with its message", false,
       R"({"echo_req":{},"error":{"code":"InternalError","message":"Sorry, an error occurred."},)"
       R"("msg_type":"portfolio","portfolio":{"contracts":[]},"req_id":$R})",
       "Sorry, an error occurred."},
      {"a refusal without a message", false,
       R"({"error":{"code":"InternalError","message":""},"req_id":$R})", "PORTFOLIO_FAILED"},
      {"a refusal that is not an object", false, R"({"error":"no","req_id":$R})",
       "PORTFOLIO_FAILED"},
      {"a null error is none", false,
       R"({"error":null,"portfolio":{"contracts":[)" + open("1") + R"(]},"req_id":$R})", "1 kept"},
      {"no portfolio", false, R"({"msg_type":"portfolio","req_id":$R})",
       "unreadable portfolio reply: no portfolio"},
      {"a null portfolio", false, R"({"portfolio":null,"req_id":$R})",
       "unreadable portfolio reply: no portfolio"},
      {"a portfolio given twice, the last null", false,
       R"({"portfolio":{"contracts":[]},"portfolio":null,"req_id":$R})",
       "unreadable portfolio reply: no portfolio"},
      {"a portfolio that is not an object", false, R"({"portfolio":1,"req_id":$R})",
       "unreadable portfolio reply: no contracts"},
      {"no contracts", false, R"({"portfolio":{"count":0},"req_id":$R})",
       "unreadable portfolio reply: no contracts"},
      {"null contracts", false, R"({"portfolio":{"contracts":null},"req_id":$R})",
       "unreadable portfolio reply: no contracts"},
      {"contracts that are not a list", false, R"({"portfolio":{"contracts":{}},"req_id":$R})",
       "unreadable portfolio reply: contracts is not a list"},
      {"contracts given twice, the last empty", false,
       R"({"portfolio":{"contracts":[)" + open("1") + R"(],"contracts":[]},"req_id":$R})",
       "0 kept"},
      {"contracts given twice, the last not a list", false,
       R"({"portfolio":{"contracts":[)" + open("1") + R"(],"contracts":"none"},"req_id":$R})",
       "unreadable portfolio reply: contracts is not a list"},
      {"a price that no number holds", false, portfolioOf(open("1", R"(,"buy_price":1e400)")),
       "waits"},
      {"a number with a leading zero", false, portfolioOf(open("1", R"(,"purchase_time":01)")),
       "waits"},
      {"a broken escape in a text read", false, portfolioOf(open(R"("\ud800")")), "waits"},
      {"a control character in a text", false, portfolioOf(open("\"a\tb\"")), "waits"},
      {"a frame cut short", false, R"({"portfolio":{"contracts":[)" + open("1") + ",", "waits"},
      {"text after the frame", false, portfolioOf(open("1")) + " {}", "waits"},

      {"ended contracts with their type and symbol, or their shortcode, are kept; the earliest "
       "end is a sale's, or a purchase's where the sale time is not an integer",
       true,
       tableOf(full + "," +
               R"({"contract_id":"8","buy_price":"1.5","purchase_time":1700000002,)"
               R"("sell_time":"1700000003","shortcode":"CALL_R_10_1.95_1700000002_5T_S0P_0"},)"
               R"({"contract_id":9,"buy_price":1,"purchase_time":1700000004,"sell_time":1.5,)"
               R"("contract_type":"CALL","underlying_symbol":"R_10","shortcode":5,"app_id":"x"})"),
       "3 kept"},
      {"entries that name no contract still say how far back the page reached", true,
       tableOf(
           full + "," +
           R"({"buy_price":1,"purchase_time":1600000000,"shortcode":"PUT_R_50_3.9_1600000000_5T_S0P_0"},)" +
           R"({"contract_id":1,"purchase_time":1600000001,"sell_time":1600000002},)" +
           R"({"contract_id":2,"buy_price":1,"purchase_time":"1500000000"},)" +
           R"({"contract_id":3,"buy_price":1,"purchase_time":1700000001,)"
           R"("contract_type":"PUT","underlying_symbol":""},)" +
           R"({"contract_id":4,"buy_price":1,"purchase_time":1700000001,"shortcode":""},7,[])"),
       "1 kept"},
      {"no entry gives a time", true, tableOf(R"({"contract_id":1},{})"), "0 kept"},
      {"an empty page is the table's end", true, tableOf(""), "0 kept"},
      {"a page one short of full is the table's end", true, pageOf(49), "49 kept"},
      {"a full page is not", true, pageOf(50), "50 kept"},
      {"nor a longer one", true, pageOf(51), "51 kept"},
      {"entries that are not objects fill a page too", true, pageOf(49, ",null"), "49 kept"},
      {"a member given twice counts by its last value", true,
       tableOf(R"({"contract_id":1,"buy_price":1,"purchase_time":1700000001,"sell_time":5,)"
               R"("sell_time":null,"shortcode":"X","shortcode":null,"contract_type":"PUT",)"
               R"("underlying_symbol":"R_10"})"),
       "1 kept"},
      {"a refusal with its message", true,
       R"({"error":{"code":"InputValidationFailed","message":"Input validation failed: limit"},)"
       R"("req_id":$R})",
       "Input validation failed: limit"},
      {"a refusal without one", true, R"({"error":{"code":"InternalError"},"req_id":$R})",
       "PROFIT_TABLE_FAILED"},
      {"no profit table", true, R"({"msg_type":"profit_table","req_id":$R})",
       "unreadable profit_table reply: no profit_table"},
      {"a profit table that is not an object", true, R"({"profit_table":[],"req_id":$R})",
       "unreadable profit_table reply: no transactions"},
      {"no transactions", true, R"({"profit_table":{"count":0},"req_id":$R})",
       "unreadable profit_table reply: no transactions"},
      {"transactions that are not a list", true,
       R"({"profit_table":{"transactions":3},"req_id":$R})",
       "unreadable profit_table reply: transactions is not a list"},
      {"a sale time that no number holds", true,
       tableOf(R"({"contract_id":1,"buy_price":1,"purchase_time":1,"sell_time":-1e999})"), "waits"},
      {"not JSON", true, "profit_table", "waits"},
  };
}

// All cases share one connection, so each has to leave no request pending for the next. The
// document's result is checked against the table first, then the client's against the document's.
TEST_F(ListingsTest, AListingReadFromItsFrameGivesWhatItsDocumentGives) {
  connectOpen();
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    // Any number would do here, since `Listed` does not record it, but the marker has to be
    // replaced: a bare $R is not JSON and would turn every case into "waits".
    const auto expected = byDocument(c.ended, withReqId(c.reply, 1));
    // The table says what each case shows, so that no case passes by failing both ways alike.
    EXPECT_EQ(summary(expected), c.outcome);
    const auto listed = byClient(c.ended, c.reply);
    EXPECT_EQ(summary(listed), summary(expected));
    EXPECT_EQ(listed.contracts, expected.contracts);
    EXPECT_EQ(listed.tableEnd, expected.tableEnd);
    EXPECT_EQ(listed.earliest, expected.earliest);
    // The late handler belongs to the portfolio request; a profit-table case is done at this
    // point.
    if (c.ended) continue;
    const auto late = lateByClient(c.reply);
    // A late reply is handed over when it holds a readable listing, an empty one included, which
    // arrives as "[]". For a refusal, an unreadable reply or a dropped frame the handler must stay
    // uncalled.
    if (expected.finished && expected.error.empty()) {
      EXPECT_EQ(late, expected.contracts);
    } else {
      EXPECT_EQ(late, std::nullopt);
    }
  }
}

// Like every reply read from its frame, a listing is read past members it passes over whatever
// they hold: the document reader refuses such a frame whole, and its request used to time out.
TEST_F(ListingsTest, AMemberPassedOverDoesNotMakeTheListingUnreadable) {
  connectOpen();
  // Both extra members are malformed, a list closed by a brace and a number with a leading zero,
  // but the listing needs neither. The entry's brackets still have to be skipped correctly for the
  // rest of the frame to be found.
  const std::string reply = portfolioOf(open("1", R"(,"longcode":[1,},"payout":01)"));
  // Shows that the frame really is no document, without which the client's success below would
  // prove nothing.
  EXPECT_EQ(summary(byDocument(false, withReqId(reply, 1))), "waits");
  const auto listed = byClient(false, reply);
  EXPECT_EQ(summary(listed), "1 kept");
  // The id is the integer 1, not a text, and the price "1.00" is read as the number 1. The
  // shortcode and app id are left at their defaults and are compared too, so the skipped members
  // must not have leaked into them.
  EXPECT_EQ(listed.contracts, describe(std::vector<OpenContract>{{.contractId = 1,
                                                                  .contractType = "CALL",
                                                                  .symbol = "R_100",
                                                                  .buyPrice = 1,
                                                                  .purchaseTime = 1700000001}}));
}

}  // namespace
}  // namespace nalvor::broker::fixture
