/*
 * Checks how the text of a broker message becomes a Frame, the struct that holds the members the
 * client dispatches by. The tests draw three outcomes apart: a frame that is refused, one that is
 * read although some member has no usable value, and valid JSON that is no message because it is
 * not an object. A single reader goes through the cases of a test in turn, so state kept from one
 * text would show up in the next.
 */
#include "broker/frame_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace nalvor::broker {
namespace {

// One reader for every case, as the client keeps one: what a frame leaves behind must not show in
// the next.
class FrameReaderTest : public ::testing::Test {
 protected:
  // For texts that must be accepted. A refusal is recorded as a failure with its reason, but the
  // test goes on with whatever the frame then holds.
  Frame read(const std::string& text) {
    Frame frame;
    std::string failure;
    EXPECT_TRUE(reader.read(text, frame, failure)) << text << ": " << failure;
    return frame;
  }
  // GoogleTest builds a new fixture object for each test, so the reader is shared by the cases
  // within a test but not between tests.
  FrameReader reader;
};

// Money that cannot be used gives no value but does not refuse the frame. A text must be a number
// to its end, so "1420.06x" gives nothing rather than 1420.06, and spellings of nan and inf are
// rejected because they would spoil later arithmetic.
TEST_F(FrameReaderTest, MoneyIsReadAsTheBrokerSendsItAndUnknownMembersArePassedOver) {
  struct Case {
    const char* frame;
    std::optional<double> quote;
    std::optional<double> balance;
    std::optional<double> profit;
  } cases[] = {
      {R"({"msg_type":"tick","tick":{"quote":1420.06}})", 1420.06, {}, {}},
      {R"({"msg_type":"tick","tick":{"quote":"1420.06"}})", 1420.06, {}, {}},
      {R"({"msg_type":"tick","tick":{"quote":"1420.06x"}})", {}, {}, {}},
      {R"({"msg_type":"tick","tick":{"quote":""}})", {}, {}, {}},
      {R"({"msg_type":"tick","tick":{"quote":"nan"}})", {}, {}, {}},
      {R"({"msg_type":"tick","tick":{"quote":"-inf"}})", {}, {}, {}},
      {R"({"msg_type":"tick","tick":{"quote":[1]}})", {}, {}, {}},
      {R"({"msg_type":"balance","balance":{"balance":"10000.00","currency":"USD"}})",
       {},
       10000,
       {}},
      {R"({"msg_type":"balance","balance":{"balance":9999.5}})", {}, 9999.5, {}},
      {R"({"proposal_open_contract":{"profit":"-1.00"},"msg_type":"proposal_open_contract"})",
       {},
       {},
       -1},
      {R"({"proposal_open_contract":{"profit":0.49}})", {}, {}, 0.49},
      {R"({"proposal_open_contract":{"profit":"NaN"}})", {}, {}, {}},
      {R"({"msg_type":"balance","balance":{"balance":"inf"}})", {}, {}, {}},
      // Unknown members of every shape before and after the known ones, at both levels.
      {R"({"echo_req":{"tick":{"quote":5}},"x":[{"quote":6},[],null],"msg_type":"tick",
          "tick":{"ask":{"quote":7},"quote":"8","bid":[9]},"y":"tick"})",
       8,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const auto frame = read(c.frame);
    EXPECT_EQ(frame.tick.quote, c.quote);
    EXPECT_EQ(frame.balance.balance, c.balance);
    EXPECT_EQ(frame.contract.profit, c.profit);
  }
}

// The first frame hides a req_id of 9 inside echo_req ahead of the real one, so a reader that
// ignored nesting would give 9 in place of 1.
TEST_F(FrameReaderTest, TheMembersTheClientDispatchesByAreRead) {
  auto tick = read(R"({"echo_req":{"req_id":9},"msg_type":"tick","req_id":1,
    "subscription":{"id":"s-1"},"tick":{"epoch":1797269336,"id":"t-1","pip_size":2,
    "quote":1420.06,"symbol":"R_100"}})");
  EXPECT_TRUE(tick.isObject);
  EXPECT_EQ(tick.type, "tick");
  EXPECT_EQ(tick.reqId, 1);
  EXPECT_EQ(tick.subscriptionId, "s-1");
  EXPECT_EQ(tick.tick.id, "t-1");
  EXPECT_EQ(tick.tick.symbol, "R_100");
  EXPECT_EQ(tick.tick.epoch, 1797269336);
  EXPECT_EQ(tick.tick.pipSize, 2);
  EXPECT_FALSE(tick.hasError);

  auto refused = read(R"({"error":{"code":"InvalidToken","message":"no"},"req_id":1.5})");
  EXPECT_TRUE(refused.hasError);
  EXPECT_EQ(refused.errorCode, "InvalidToken");
  EXPECT_EQ(refused.reqId, std::nullopt);  // not an integer
  EXPECT_FALSE(read(R"({"error":null,"req_id":"3"})").hasError);
  EXPECT_EQ(read(R"({"error":"text"})").errorCode, "");

  // A contract's id as the broker wrote it; its last update by "is_sold" alone.
  struct Case {
    const char* frame;
    Json id;
    bool sold;
    const char* status;
  } contracts[] = {
      {R"({"proposal_open_contract":{"contract_id":79944933588,"is_sold":1,"status":"won"}})",
       79944933588, true, "won"},
      {R"({"proposal_open_contract":{"contract_id":"3","is_sold":"1","status":"sold"}})", "3", true,
       "sold"},
      {R"({"proposal_open_contract":{"contract_id":18446744073709551615,"is_sold":true}})",
       18446744073709551615u, true, ""},
      {R"({"proposal_open_contract":{"contract_id":{"a":[1]},"is_sold":0,"status":"lost"}})",
       Json{{"a", {1}}}, false, "lost"},
      {R"({"proposal_open_contract":{"is_sold":false,"status":null}})", Json(), false, ""},
  };
  // The id keeps its JSON type and full value: 18446744073709551615 is the largest unsigned 64-bit
  // integer and would be altered by a signed integer or a double. Even an object is kept whole,
  // and a missing id is null. The status lost with is_sold 0 leaves the contract unsold.
  for (const auto& c : contracts) {
    SCOPED_TRACE(c.frame);
    const auto frame = read(c.frame);
    EXPECT_EQ(frame.contract.contractId, c.id);
    EXPECT_EQ(frame.contract.sold, c.sold);
    EXPECT_EQ(frame.contract.status, c.status);
  }
}

TEST_F(FrameReaderTest, ABrokenFrameIsRefusedWholeAndOneNotAnObjectIsNoMessage) {
  // Text left over after a complete value, a byte that is not UTF-8 and a number too large for a
  // double, 1e999, each refuse the whole text and not just the member concerned.
  for (const char* broken : {"", "not json", R"({"msg_type":"tick",)", "{} {}", "{\"a\":\"\xff\"}",
                             R"({"msg_type":"tick","tick":{"quote":1e999}})", "[1,2] 3"}) {
    SCOPED_TRACE(broken);
    Frame frame;
    // Set beforehand to prove that a refused read clears the frame; otherwise a caller reusing one
    // could act on the previous message.
    frame.type = "stale";
    std::string failure;
    EXPECT_FALSE(reader.read(broken, frame, failure));
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(frame.isObject);
    EXPECT_TRUE(frame.type.empty());
  }
  // These are well-formed, so read succeeds and the caller has to look at isObject before using
  // any member.
  for (const char* other : {"[1,2]", "7", "\"text\"", "null"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(read(other).isObject);
  }
  // The reader goes on after them.
  EXPECT_EQ(read(R"({"msg_type":"balance"})").type, "balance");
}

}  // namespace
}  // namespace nalvor::broker
