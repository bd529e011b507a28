// Pricing, buying and following a contract.
#include <gmock/gmock.h>

#include "broker_fixture.h"

namespace nalvor::broker {
namespace {

using fixture::BrokerTest;
using namespace std::chrono_literals;

// Puts the members under a key equal to the message type. It adds no contract_id, status or
// is_sold of its own, so a test controls exactly which of these an update carries or lacks.
Json contractUpdate(Json members) {
  return {{"msg_type", "proposal_open_contract"}, {"proposal_open_contract", std::move(members)}};
}

// Frames are compared as whole text, so member order and number formatting are both part of what
// is checked. The expected req_id runs 1, 2, 3 with the order of the cases; moving or inserting a
// case means renumbering the frames after it. The amount 2.1 * 2.1 * 2.1 is 9.261000000000001 in
// double arithmetic and must be sent with every digit, while the whole amount 3 must come out
// without a decimal point.
TEST_F(BrokerTest, AProposalRequestListsItsMembersInOrderWithBarrierOnlyWhenGiven) {
  struct Case {
    ProposalParams params;
    const char* frame = nullptr;
  } cases[] = {
      {{"R_100", "CALL", 3, 5, "t", std::nullopt},
       R"({"proposal":1,"amount":3,"basis":"stake","contract_type":"CALL","currency":"USD",)"
       R"("underlying_symbol":"R_100","duration":5,"duration_unit":"t","req_id":1})"},
      {{"R_10", "DIGITMATCH", 2.1 * 2.1 * 2.1, 5, "t", "7"},
       R"({"proposal":1,"amount":9.261000000000001,"basis":"stake","contract_type":"DIGITMATCH",)"
       R"("currency":"USD","underlying_symbol":"R_10","duration":5,"duration_unit":"t","barrier":"7",)"
       R"("req_id":2})"},
      {{"R_50", "PUT", 0.35, 5, "t", std::nullopt},
       R"({"proposal":1,"amount":0.35,"basis":"stake","contract_type":"PUT","currency":"USD",)"
       R"("underlying_symbol":"R_50","duration":5,"duration_unit":"t","req_id":3})"},
  };
  connectOpen();
  for (const auto& c : cases) {
    // No reply is given, so these proposals stay unanswered. The check below relies on the frame
    // having been written by the time start returns.
    start(client->getProposal(c.params));
    EXPECT_EQ(socket().frames.back(), c.frame);
  }
}

// Covers how strictly each member is read. The prices may be numbers or texts, so "10.50" gives
// 10.5. A payout that cannot be read is merely left out, while a missing or unreadable ask_price
// fails the operation. The id is passed on with its JSON type, so 42 stays a number. An error
// member that is null does not count as a failure, and an error without a usable message falls
// back to PROPOSAL_FAILED.
TEST_F(BrokerTest, AProposalReplyGivesIdAskPriceAndPayoutOrTheFailure) {
  struct Case {
    Json reply;
    Json proposal;  // null when the operation fails
    // Compared for every case, including those that give a proposal, so a reading that also
    // reports a failure does not pass.
    const char* error;
  } cases[] = {
      {{{"proposal", {{"id", "0a1b"}, {"ask_price", 3}, {"payout", 5.7}}}},
       {{"id", "0a1b"}, {"askPrice", 3}, {"payout", 5.7}},
       ""},
      {{{"proposal", {{"id", "0a1b"}, {"ask_price", "10.50"}, {"payout", "19.95"}}}},
       {{"id", "0a1b"}, {"askPrice", 10.5}, {"payout", 19.95}},
       ""},
      {{{"proposal", {{"id", "0a1b"}, {"ask_price", 1}, {"payout", "n/a"}}}},
       {{"id", "0a1b"}, {"askPrice", 1}},
       ""},
      {{{"error", nullptr}, {"proposal", {{"id", 42}, {"ask_price", 1}}}},
       {{"id", 42}, {"askPrice", 1}},
       ""},
      {{{"error",
         {{"code", "InvalidBarrier"}, {"message", "Barrier must be a digit, e.g. \"7\"."}}}},
       nullptr,
       "Barrier must be a digit, e.g. \"7\"."},
      {{{"error", {{"code", "InputValidationFailed"}}}}, nullptr, "PROPOSAL_FAILED"},
      {{{"error", {{"message", ""}}}}, nullptr, "PROPOSAL_FAILED"},
      {{{"error", "broken"}}, nullptr, "PROPOSAL_FAILED"},
      {Json::object(), nullptr, "unreadable proposal reply: no proposal"},
      {{{"proposal", {{"ask_price", 1}}}}, nullptr, "unreadable proposal reply: no id"},
      {{{"proposal", {{"id", "x"}}}}, nullptr, "unreadable proposal reply: no ask_price"},
      {{{"proposal", {{"id", "x"}, {"ask_price", "n/a"}}}},
       nullptr,
       "unreadable proposal reply: ask_price is not a number"},
  };
  connectOpen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    auto proposal = start(client->getProposal({"R_100", "CALL", 1, 5, "t", std::nullopt}));
    // The case is const and its reply is also the trace text, so the message type is added to a
    // copy.
    auto message = c.reply;
    message["msg_type"] = "proposal";
    reply(message);
    // An ASSERT leaves the whole test, so neither the error nor the value of an operation still
    // waiting is looked at, and the remaining cases are not run.
    ASSERT_TRUE(proposal->finished);
    EXPECT_EQ(proposal->error, c.error);
    // With a null expectation the value is not examined at all, so a failing case says nothing
    // about what the outcome's value holds.
    if (!c.proposal.is_null()) {
      EXPECT_EQ(proposal->value, c.proposal);
    }
  }
}

// The proposal id goes back with the JSON type it was given: a text stays quoted and 17 stays a
// bare number. The price keeps its full double precision, as the proposal's amount does.
TEST_F(BrokerTest, ABuyCarriesTheProposalIdAndPriceAsGivenAndGivesTheContractId) {
  connectOpen();
  start(client->buy("0a1b2c3d-5664", 2.1 * 2.1 * 2.1));
  EXPECT_EQ(socket().frames.back(),
            R"({"buy":"0a1b2c3d-5664","price":9.261000000000001,"req_id":1})");
  // This buy and the one before it are never answered, so the first buy of the table below is the
  // third request on this socket.
  start(client->buy(17, 3));
  EXPECT_EQ(socket().frames.back(), R"({"buy":17,"price":3,"req_id":2})");

  struct Case {
    Json reply;
    // Comparing serialized ids keeps a number apart from a text: 79944933588 is expected bare and
    // C-1 with its quotes. The number is also larger than 32 bits can hold, so an id narrowed on
    // the way would show.
    const char* contractId;  // as serialized; empty when the buy fails
    const char* error;
  } cases[] = {
      {{{"buy", {{"contract_id", 79944933588}, {"buy_price", "1.00"}}}}, "79944933588", ""},
      {{{"error", nullptr}, {"buy", {{"contract_id", "C-1"}}}}, R"("C-1")", ""},
      {{{"error",
         {{"code", "InsufficientBalance"}, {"message", "Your account balance is insufficient."}}}},
       "",
       "Your account balance is insufficient."},
      {{{"error", {{"code", "PriceMoved"}}}}, "", "BUY_FAILED"},
      {{{"error", {{"message", ""}}}}, "", "BUY_FAILED"},
      {Json::object(), "", "unreadable buy reply: no buy"},
      {{{"buy", {{"buy_price", 1}}}}, "", "unreadable buy reply: no contract_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    auto bought = start(client->buy("p", 1));
    auto message = c.reply;
    message["msg_type"] = "buy";
    reply(message);
    ASSERT_TRUE(bought->finished);
    EXPECT_EQ(bought->error, c.error);
    // at throws when the member is absent, so the value is read only for the cases that expect an
    // id.
    if (*c.contractId) {
      EXPECT_EQ(bought->value.at("contractId").dump(), c.contractId);
    }
  }
}

// Separates two levels of failure. An entry that lacks a needed member, or is no object at all, is
// dropped and the listing still succeeds; a reply whose portfolio is missing or whose contracts is
// not a list fails the whole operation.
TEST_F(BrokerTest, ThePortfolioListsTheOpenContractsItCanReadOrGivesTheFailure) {
  connectOpen();
  start(client->portfolio());
  EXPECT_EQ(socket().frames.back(), R"({"portfolio":1,"req_id":1})");

  // The members the client reads, plus longcode, which must leave no trace in the result. The
  // price is sent as the text "1.00" and expected as 1; the JSON library compares numbers by
  // value, so an integer 1 equals a double 1.0.
  const Json readable = {{"contract_id", 79944933588},   {"contract_type", "CALL"},
                         {"buy_price", "1.00"},          {"purchase_time", 1700000001},
                         {"underlying_symbol", "R_100"}, {"longcode", "..."}};
  // Each of these copies lacks exactly one member, so either one appearing in the result points to
  // the member that was not required.
  Json withoutType = readable;
  withoutType.erase("contract_type");
  Json withoutTime = readable;
  withoutTime.erase("purchase_time");
  struct Case {
    Json reply;
    Json contracts;  // null when the operation fails
    const char* error;
  } cases[] = {
      {{{"portfolio", {{"contracts", {readable}}}}},
       {{{"contractId", 79944933588},
         {"contractType", "CALL"},
         {"symbol", "R_100"},
         {"buyPrice", 1},
         {"purchaseTime", 1700000001}}},
       ""},
      {{{"portfolio", {{"contracts", Json::array()}}}}, Json::array(), ""},
      // An entry that cannot be read explains nothing; the others still count.
      {{{"portfolio", {{"contracts", {withoutType, withoutTime, 7}}}}}, Json::array(), ""},
      {{{"error", {{"code", "InternalError"}, {"message", "You have reached the rate limit."}}}},
       nullptr,
       "You have reached the rate limit."},
      {{{"error", {{"code", "InternalError"}}}}, nullptr, "PORTFOLIO_FAILED"},
      {{{"portfolio", {{"contracts", "none"}}}},
       nullptr,
       "unreadable portfolio reply: contracts is not a list"},
      {Json::object(), nullptr, "unreadable portfolio reply: no portfolio"},
  };
  // Answers the request made above for the frame check, so that it is not left waiting while the
  // cases send theirs.
  reply({{"msg_type", "portfolio"}, {"portfolio", {{"contracts", Json::array()}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    auto listed = start(client->portfolio());
    auto message = c.reply;
    message["msg_type"] = "portfolio";
    reply(message);
    ASSERT_TRUE(listed->finished);
    EXPECT_EQ(listed->error, c.error);
    // An empty array is not null, so the cases that expect an empty listing are compared too.
    if (!c.contracts.is_null()) {
      EXPECT_EQ(listed->value, c.contracts);
    }
  }
}

// Besides the contracts, a page reports two things used to go on paging: whether the table ends
// here, and the earliest time found in it. Both take the skipped entries into account, not just
// the contracts that are returned.
TEST_F(BrokerTest, TheProfitTableListsTheEndedContractsItCanReadOrGivesTheFailure) {
  connectOpen();
  start(client->profitTable(100));
  EXPECT_EQ(
      socket().frames.back(),
      R"({"profit_table":1,"description":1,"limit":50,"offset":100,"sort":"DESC","req_id":1})");
  reply({{"msg_type", "profit_table"}, {"profit_table", {{"transactions", Json::array()}}}});

  // The sale's price and time have no member of their own in the expected contract. The time still
  // matters, since it feeds the page's earliest time.
  const Json full = {{"contract_id", 7},
                     {"contract_type", "PUT"},
                     {"underlying_symbol", "R_50"},
                     {"buy_price", 2},
                     {"purchase_time", 1700000001},
                     {"sell_price", 0},
                     {"sell_time", 1700000011},
                     {"shortcode", "PUT_R_50_3.9_1700000001_5T_S0P_0"}};
  // A contract without type and symbol is still listed when it has a shortcode. Once the shortcode
  // is gone as well, as in the next copy, the entry is left out.
  Json shortcodeOnly = full;
  shortcodeOnly.erase("contract_type");
  shortcodeOnly.erase("underlying_symbol");
  Json nameless = shortcodeOnly;
  nameless.erase("shortcode");
  // The buy price is required even when everything else is there, so this entry is not listed.
  Json priceless = full;
  priceless.erase("buy_price");
  Json unsold = priceless;  // the page's earliest end, by its purchase time
  unsold.erase("sell_time");
  // One second before the purchase time of the others, and eleven before their sell time of
  // 1700000011. With no sell_time to use, this value has to become the page's earliest, although
  // the entry itself is dropped for want of a price.
  unsold["purchase_time"] = 1700000000;
  // What the full entry becomes. It is also the base for the shortcode-only expectation, so a
  // member added to the result has to be added in this one place.
  const Json read = {{"contractId", 7},
                     {"contractType", "PUT"},
                     {"symbol", "R_50"},
                     {"buyPrice", 2},
                     {"purchaseTime", 1700000001},
                     {"shortcode", "PUT_R_50_3.9_1700000001_5T_S0P_0"}};
  Json readShortcodeOnly = read;
  readShortcodeOnly["contractType"] = "";
  readShortcodeOnly["symbol"] = "";
  struct Case {
    Json reply;
    Json contracts;  // null when the operation fails
    const char* error;
  } cases[] = {
      {{{"profit_table",
         {{"count", 5}, {"transactions", {full, shortcodeOnly, nameless, priceless, unsold}}}}},
       {{"contracts", {read, readShortcodeOnly}}, {"tableEnd", true}, {"earliest", 1700000000}},
       ""},
      // A full page, even of entries that explain nothing, is not the table's end.
      {{{"profit_table", {{"count", 50}, {"transactions", Json(50, nameless)}}}},
       {{"contracts", Json::array()}, {"tableEnd", false}, {"earliest", 1700000011}},
       ""},
      {{{"error", {{"code", "InternalError"}, {"message", "You have reached the rate limit."}}}},
       nullptr,
       "You have reached the rate limit."},
      {{{"error", {{"code", "InternalError"}}}}, nullptr, "PROFIT_TABLE_FAILED"},
      {{{"profit_table", {{"transactions", 3}}}},
       nullptr,
       "unreadable profit_table reply: transactions is not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    // The page size asked for is 50. Five entries come back in the first case, so the table has
    // ended; fifty come back in the second, so more may follow even though none of them could be
    // read.
    auto listed = start(client->profitTable(0));
    auto message = c.reply;
    message["msg_type"] = "profit_table";
    reply(message);
    ASSERT_TRUE(listed->finished);
    EXPECT_EQ(listed->error, c.error);
    if (!c.contracts.is_null()) {
      EXPECT_EQ(listed->value, c.contracts);
    }
  }
}

// A listing that comes after its time limit goes to the late handler; one asked for on a socket
// that has since been replaced can never come, and nothing waits for it.
TEST_F(BrokerTest, ALateListingReachesItsHandlerOnlyFromTheSocketItWasAskedOn) {
  connectOpen();
  std::vector<std::vector<OpenContract>> lateListings;
  // Adds one element per call, so the size of the outer vector counts how often the handler ran,
  // even if a listing were empty.
  auto onLate = [&](const std::vector<OpenContract>& open) { lateListings.push_back(open); };
  const Json listing = {{"msg_type", "portfolio"},
                        {"portfolio",
                         {{"contracts",
                           {{{"contract_id", 5},
                             {"contract_type", "PUT"},
                             {"buy_price", 2},
                             {"purchase_time", 1700000001},
                             {"underlying_symbol", "R_10"}}}}}}};

  // The first request on this socket, hence req_id 1 in the late reply below. The ten seconds that
  // follow are enough to reach its time limit.
  auto timedOut = start(client->portfolio(onLate));
  clock.advance(10s);
  EXPECT_EQ(timedOut->error, "TIMEOUT");
  // The req_id is set by hand because the operation has already ended with TIMEOUT; it is the
  // number alone that ties this message to the old request.
  auto late = listing;
  late["req_id"] = 1;
  receive(late);
  ASSERT_EQ(lateListings.size(), 1u);
  ASSERT_EQ(lateListings[0].size(), 1u);
  EXPECT_EQ(lateListings[0][0].contractId, 5);
  EXPECT_EQ(lateListings[0][0].contractType, "PUT");
  receive(late);  // a repeated reply finds nothing
  EXPECT_EQ(lateListings.size(), 1u);

  // One timed out before the drop, one after it.
  auto beforeDrop = start(client->portfolio(onLate));
  // Ends only the request made just before, req_id 2. The next one, req_id 3, is still within its
  // limit when the socket drops, so both states are carried across the replacement.
  clock.advance(10s);
  auto afterDrop = start(client->portfolio(onLate));
  socket().drop();
  // Time has to pass between the drop and the new connection being accepted. The ten seconds after
  // that let the second request reach its limit too.
  clock.advance(2s);
  socket().accept();
  clock.settle();
  clock.advance(10s);
  EXPECT_EQ(beforeDrop->error, "TIMEOUT");
  EXPECT_EQ(afterDrop->error, "TIMEOUT");
  // The same ids as the two requests above, now arriving on the new socket. Neither may reach the
  // handler, so the count stays at the one listing received before the drop.
  for (int reqId : {2, 3}) {
    late["req_id"] = reqId;
    receive(late);
  }
  EXPECT_EQ(lateListings.size(), 1u);

  // A socket that stays up keeps awaiting only its last hundred unanswered requests.
  for (int i = 0; i < 101; ++i) start(client->portfolio(onLate));
  // Read from the first frame on the new socket rather than written as a constant, so the check
  // does not depend on how many requests came before.
  const auto firstReq = Json::parse(socket().frames.front()).at("req_id").get<int>();
  clock.advance(10s);
  // The 101 requests carry firstReq to firstReq + 100. The oldest has been pushed out and its
  // reply finds nothing; the newest and the oldest still kept, firstReq + 1, each reach the
  // handler. One earlier listing plus these two makes 3.
  for (int reqId : {firstReq, firstReq + 100, firstReq + 1}) {
    late["req_id"] = reqId;
    receive(late);
  }
  EXPECT_EQ(lateListings.size(), 3u);
}

// The first update is itself the reply to the subscribe request. The handler must see it before
// the caller resumes, or a caller could act as subscribed without yet knowing the contract's
// state.
TEST_F(BrokerTest, TheSubscriptionReplyReachesTheHandlerBeforeSubscribeContractCompletes) {
  connectOpen();
  std::vector<std::string> order;
  // The lambda is kept in a named variable because a coroutine lambda reaches its captures through
  // the closure object. A temporary closure would be gone once the coroutine was suspended and
  // later resumed.
  auto follow = [&]() -> boost::asio::awaitable<void> {
    // Made outside the co_await: g++ 12 destroys temporary arguments inside one twice.
    auto subscription = client->subscribeContract(79944933588, [&](const ContractUpdate& update) {
      order.push_back("update " + update.status);
    });
    co_await std::move(subscription);
    // Runs only when the awaited subscription completes, so its place in the vector shows what
    // came first.
    order.push_back("subscribed");
  };
  auto subscribed = start(follow());
  EXPECT_EQ(socket().frames.back(),
            R"({"proposal_open_contract":1,"contract_id":79944933588,"subscribe":1,"req_id":1})");
  reply(contractUpdate({{"contract_id", 79944933588}, {"status", "open"}, {"profit", "-0.10"}}));
  EXPECT_TRUE(subscribed->succeeded());
  EXPECT_EQ(order, (std::vector<std::string>{"update open", "subscribed"}));

  // This update belongs to no pending request and still reaches the handler, which stays
  // registered after the subscription has completed.
  receive(contractUpdate({{"contract_id", 79944933588}, {"status", "won"}, {"is_sold", 1}}));
  EXPECT_EQ(order, (std::vector<std::string>{"update open", "subscribed", "update won"}));
}

// A status such as won or lost does not release the handler; only is_sold does, whether it is
// written as 1, "1" or true. The cases also mix numeric and text ids, since both serve as keys for
// the handlers.
TEST_F(BrokerTest, TheHandlerIsLetGoOnceItsContractIsSoldAndARepeatedSaleReachesNothing) {
  connectOpen();
  struct Case {
    Json contractId;
    std::vector<Json> before;  // updates that leave the contract open
    Json sold;
  };
  const std::vector<Case> cases = {
      {1, {}, {{"status", "won"}, {"is_sold", 1}}},
      // At expiry the result may come before the sale: the handler waits for the sale.
      {2,
       {{{"status", "open"}, {"is_expired", 1}, {"is_sold", 0}},
        {{"status", "lost"}, {"is_expired", 1}, {"is_sold", 0}}},
       {{"status", "lost"}, {"is_sold", 1}}},
      {"3", {{{"status", "open"}}}, {{"status", "sold"}, {"is_sold", "1"}}},
      {4, {{{"status", "won"}, {"is_sold", false}}}, {{"status", nullptr}, {"is_sold", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contractId.dump());
    // The handler is given the only strong reference, so the weak pointer expires exactly when the
    // last copy of the handler is destroyed. Keeping another shared_ptr here would make the
    // release impossible to observe.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> state = held;
    int calls = 0;
    auto handler = [held = std::move(held), &calls](const broker::ContractUpdate&) { ++calls; };
    start(client->subscribeContract(c.contractId, std::move(handler)));
    // The reply to the subscription is already an update and counts as the first call.
    reply(contractUpdate({{"contract_id", c.contractId}, {"status", "open"}}));
    auto update = [&](Json fields) {
      fields["contract_id"] = c.contractId;
      receive(contractUpdate(fields));
    };
    for (const auto& fields : c.before) update(fields);
    EXPECT_FALSE(state.expired());
    update(c.sold);
    EXPECT_TRUE(state.expired());
    // The handler is gone by now, so this repetition must neither call it nor disturb anything
    // else.
    update(c.sold);
    // The two extra calls are the subscription's reply and the first sale. For contract 2 that
    // makes 1 + 2 + 1 = 4; the repeated sale would make it 5.
    EXPECT_EQ(calls, static_cast<int>(c.before.size()) + 2);
  }
  // Nothing of a sold contract is asked for again on a new socket.
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  // The drop comes after the loop, so this covers the four contracts together: one still
  // registered would be asked for again here.
  EXPECT_TRUE(socket().frames.empty());
}

// A refusal is not reported to the caller as an error, and the handler is not called for it. Code
// that needs to know whether the contract is really followed cannot tell from the completion
// alone.
TEST_F(BrokerTest, ARefusedSubscriptionCompletesAndItsHandlerStaysRegistered) {
  connectOpen();
  std::vector<broker::ContractUpdate> updates;
  auto subscribed = start(
      client->subscribeContract(5, [&](const broker::ContractUpdate& u) { updates.push_back(u); }));
  reply({{"msg_type", "proposal_open_contract"},
         {"error", {{"code", "ContractNotFound"}, {"message", "no such contract"}}}});
  EXPECT_TRUE(subscribed->succeeded());
  EXPECT_TRUE(updates.empty());
  // The update carries no is_sold and comes after the refusal, yet it is delivered, which shows
  // that the registration outlived the error.
  receive(contractUpdate({{"contract_id", 5}, {"status", "lost"}}));
  EXPECT_EQ(updates.size(), 1u);
}

TEST_F(BrokerTest, EachContractHasItsOwnHandlerAndASecondSubscribeReplacesIt) {
  connectOpen();
  std::vector<std::string> calls;
  start(client->subscribeContract(
      1, [&](const broker::ContractUpdate&) { calls.push_back("first of 1"); }));
  start(client->subscribeContract(2, [&](const broker::ContractUpdate&) { calls.push_back("2"); }));
  // Takes the place of the first handler for contract 1. None of the three subscriptions is
  // answered, so a handler is in force from the request on and not from its reply.
  start(client->subscribeContract(
      1, [&](const broker::ContractUpdate&) { calls.push_back("second of 1"); }));
  // Ids are compared by value, whatever integer type the reader chose for them.
  socket().receive(
      R"({"msg_type":"proposal_open_contract","proposal_open_contract":{"contract_id":1}})");
  socket().receive(
      R"({"msg_type":"proposal_open_contract","proposal_open_contract":{"contract_id":2}})");
  socket().receive(
      R"({"msg_type":"proposal_open_contract","proposal_open_contract":{"contract_id":3}})");
  socket().receive(
      R"({"msg_type":"proposal_open_contract","proposal_open_contract":{"contract_id":"1"}})");
  // Contract 3 has no handler, and the text "1" is a different id from the number 1, so the last
  // two messages add nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"second of 1", "2"}));
}

// There is no connectOpen here and the clock is never moved, so the failure has to be there as
// soon as start returns, not after a time limit.
TEST_F(BrokerTest, ContractOperationsFailWithWsNotOpenBeforeConnecting) {
  EXPECT_EQ(start(client->getProposal({"R_100", "CALL", 1, 5, "t", std::nullopt}))->error,
            "WS_NOT_OPEN");
  EXPECT_EQ(start(client->buy("p", 1))->error, "WS_NOT_OPEN");
  EXPECT_EQ(start(client->subscribeContract(1, [](const broker::ContractUpdate&) {}))->error,
            "WS_NOT_OPEN");
}

}  // namespace
}  // namespace nalvor::broker
