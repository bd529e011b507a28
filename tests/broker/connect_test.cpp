// Connecting: account lookup, one-time address, the socket, and what fails on the way.
#include <gmock/gmock.h>

#include "broker/account_lookup.h"
#include "broker/broker_error.h"
#include "broker_fixture.h"
#include "platform/error.h"
#include "platform/log.h"

namespace nalvor::broker {
namespace {

using namespace std::chrono_literals;
using namespace fixture;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Drives one connect from start to end with nothing queued in the fakes, so their default answers
// apply: the account DOT1, then the first one-time address.
TEST_F(BrokerTest, ConnectLooksTheAccountUpAndCompletesOnceTheSocketOpens) {
  auto connected = startConnect();

  // startConnect has run the event loop as far as it goes without moving time, so both REST
  // requests are recorded by now. The assertion stops the test before an index past the end.
  ASSERT_EQ(http.requests.size(), 2u);
  const auto& list = http.requests[0];
  EXPECT_EQ(list.method, "GET");
  EXPECT_EQ(list.url, "https://broker.test/trading/v1/options/accounts?app_id=12345");
  // Headers are compared as an ordered list, so an extra, missing or reordered header fails too.
  // The account list request carries a Content-Type; the address request below has just the two
  // credentials headers.
  EXPECT_EQ(list.headers, (Headers{{"Authorization", "Bearer " + kToken},
                                   {"Deriv-App-ID", "12345"},
                                   {"Content-Type", "application/json"}}));
  EXPECT_FALSE(list.body);
  const auto& address = http.requests[1];
  EXPECT_EQ(address.method, "POST");
  EXPECT_EQ(address.url, "https://broker.test/trading/v1/options/accounts/DOT1/otp");
  EXPECT_EQ(address.headers,
            (Headers{{"Authorization", "Bearer " + kToken}, {"Deriv-App-ID", "12345"}}));
  EXPECT_FALSE(address.body);

  // Having the address is not enough: the socket exists, yet the operation stays suspended and
  // isOpen stays false until the socket accepts.
  ASSERT_EQ(sockets.created.size(), 1u);
  EXPECT_EQ(socket().url, FakeHttp::address(1));
  EXPECT_FALSE(connected->finished);
  EXPECT_FALSE(client->isOpen());
  EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Opening WebSocket..."}));

  socket().accept();
  clock.settle();
  EXPECT_TRUE(connected->succeeded()) << connected->error;
  EXPECT_TRUE(client->isOpen());
  EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Opening WebSocket...", "Connected"}));
}

// Each case queues one account list and leaves the address step to the fake's default. The choice
// is read from the account id in the second request's URL. The last case gives the id as a number,
// 90004580, which must appear in the path as the same digits.
TEST_F(BrokerTest, TheFirstAccountOfTheChosenTypeInListOrderIsUsed) {
  struct Case {
    const char* accountType;
    const char* data;
    const char* chosen;
  } cases[] = {
      {"demo",
       R"([{"account_id":"D1","account_type":"demo"},{"account_id":"D2","account_type":"demo"}])",
       "D1"},
      {"real",
       R"([{"account_id":"D1","account_type":"demo"},{"account_id":"R1","account_type":"real"},)"
       R"({"account_id":"R2","account_type":"real"}])",
       "R1"},
      // Only an exact match counts, and what is not an account object is passed over.
      {"demo",
       R"([{"account_id":"X1","account_type":"Demo"},7,null,{"account_id":"D3","account_type":"demo"}])",
       "D3"},
      {"demo", R"([{"account_id":90004580,"account_type":"demo"}])", "90004580"},
  };
  for (const auto& c : cases) {
    // Closes the previous case's client and empties the request record, so that requests[1] below
    // belongs to this case.
    freshClient();
    http.accountAnswers.push_back(answer(200, std::string(R"({"data":)") + c.data + "}"));
    startConnect(c.accountType);
    ASSERT_EQ(http.requests.size(), 2u) << c.data;
    EXPECT_EQ(http.requests[1].url,
              std::string("https://broker.test/trading/v1/options/accounts/") + c.chosen + "/otp");
  }
}

// One failing connect. An empty `address` means the connect has to end at the account list; a
// filled one means the list succeeds and the address step fails. The expected statuses and the
// expected number of requests both follow from that.
struct ConnectFailure {
  const char* situation;
  platform::HttpResult accounts;
  std::optional<platform::HttpResult> address;
  std::string message;  // the failure's message, or a part of a reading error's text
  // False where the text has to contain `message` but may say more around it.
  bool wholeMessage;
};

// The table separates kinds of failure by their message. A status outside 200 to 299 is judged
// before the body: the 500 that carries a usable url still gives OTP_FAILED. Null, false, 0 and
// empty text count as absent and give NO_ACCOUNT or NO_WS_URL, while a present value of the wrong
// kind, such as `data` being true, is a reading error.
TEST_F(BrokerTest, EachConnectFailureReportsDisconnectedAndFailsWithItsMessage) {
  // Gets a case past the account lookup, so that its failure can come from the address step.
  const auto good = answer(200, R"({"data":[{"account_id":"DOT1","account_type":"demo"}]})");
  const std::string refused = "WebSocket address refused: only wss addresses are opened";
  const ConnectFailure cases[] = {
      {"account list 401", answer(401, R"({"errors":[]})"), {}, "AUTH_FAILED", true},
      {"account list 403", answer(403, ""), {}, "AUTH_FAILED", true},
      {"account list 429", answer(429, ""), {}, "AUTH_FAILED", true},
      {"account list 500", answer(500, ""), {}, "AUTH_FAILED", true},
      {"account list 302", answer(302, ""), {}, "AUTH_FAILED", true},
      {"only a real account",
       answer(200, R"({"data":[{"account_id":"R","account_type":"real"}]})"),
       {},
       "NO_ACCOUNT",
       true},
      {"no data", answer(200, "{}"), {}, "NO_ACCOUNT", true},
      {"data null", answer(200, R"({"data":null})"), {}, "NO_ACCOUNT", true},
      {"data false", answer(200, R"({"data":false})"), {}, "NO_ACCOUNT", true},
      {"data 0", answer(200, R"({"data":0})"), {}, "NO_ACCOUNT", true},
      {"data empty text", answer(200, R"({"data":""})"), {}, "NO_ACCOUNT", true},
      {"body a list", answer(200, "[]"), {}, "NO_ACCOUNT", true},
      {"data an object",
       answer(200, R"({"data":{"account_type":"demo"}})"),
       {},
       "not a list",
       false},
      {"data true", answer(200, R"({"data":true})"), {}, "not a list", false},
      {"account without id",
       answer(200, R"({"data":[{"account_type":"demo"}]})"),
       {},
       "no account_id",
       false},
      {"account list not JSON", answer(200, "<html>"), {}, "parse error", false},
      {"account list empty", answer(200, ""), {}, "parse error", false},
      {"account list null", answer(200, "null"), {}, "JSON null", false},
      {"account list unreachable",
       transportFailure("url not allowed on the configured scope: https://broker.test/x"),
       {},
       "url not allowed on the configured scope: https://broker.test/x",
       true},
      {"address 401", good, answer(401, ""), "OTP_FAILED", true},
      {"address 500", good, answer(500, R"({"data":{"url":"wss://a"}})"), "OTP_FAILED", true},
      {"no data", good, answer(200, "{}"), "NO_WS_URL", true},
      {"data null", good, answer(200, R"({"data":null})"), "NO_WS_URL", true},
      {"no url", good, answer(200, R"({"data":{}})"), "NO_WS_URL", true},
      {"url empty", good, answer(200, R"({"data":{"url":""}})"), "NO_WS_URL", true},
      {"url null", good, answer(200, R"({"data":{"url":null}})"), "NO_WS_URL", true},
      {"url 0", good, answer(200, R"({"data":{"url":0}})"), "NO_WS_URL", true},
      {"url false", good, answer(200, R"({"data":{"url":false}})"), "NO_WS_URL", true},
      {"body a text", good, answer(200, R"("wss://a")"), "NO_WS_URL", true},
      {"address not JSON", good, answer(200, "{\"data\":"), "parse error", false},
      {"address null", good, answer(200, "null"), "JSON null", false},
      {"address unreachable", good, transportFailure("Could not resolve host: broker.test"),
       "Could not resolve host: broker.test", true},
      {"plain ws address", good, answer(200, R"({"data":{"url":"ws://broker.test/ws"}})"), refused,
       true},
      {"https address", good, answer(200, R"({"data":{"url":"https://broker.test/ws"}})"), refused,
       true},
      {"url a number", good, answer(200, R"({"data":{"url":5}})"), refused, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    freshClient();
    http.accountAnswers.push_back(c.accounts);
    // Without a queued answer the fake would still serve an address, so a client that wrongly went
    // on would show up as a second request and a created socket.
    if (c.address) http.addressAnswers.push_back(*c.address);

    auto connected = startConnect();

    // No virtual time has passed since the start, so the failure has to arrive at once and not
    // through a timeout.
    ASSERT_TRUE(connected->finished);
    if (c.wholeMessage) {
      EXPECT_EQ(connected->error, c.message);
    } else {
      EXPECT_THAT(connected->error, ::testing::HasSubstr(c.message));
    }
    Statuses expected{"Fetching Account..."};
    // This status is reported before the address is requested, not when a socket is created, so it
    // appears in every address failure although no socket exists.
    if (c.address) expected.push_back("Opening WebSocket...");
    expected.push_back("Disconnected");
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(http.requests.size(), c.address ? 2u : 1u);
    EXPECT_TRUE(sockets.created.empty());
    // No socket exists, so no reconnection follows.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // Virtual time, so the ten minutes cost no waiting. An unchanged request count afterwards
    // shows that no later attempt was made.
    clock.advance(10min);
    EXPECT_EQ(http.requests.size(), c.address ? 2u : 1u);
  }
}

// A broker that takes a REST request and never answers it: each step has ten seconds, like a
// request on the socket.
TEST_F(BrokerTest, ARestStepNeverAnsweredFailsTheConnectAfterTenSecondsWithTimeout) {
  // The first pass holds the account list request, the second answers it and holds the address
  // request.
  for (bool atAddress : {false, true}) {
    SCOPED_TRACE(atAddress ? "one-time address" : "account list");
    freshClient();
    // While this is set, the fake keeps each request's completion in `http.held` instead of
    // answering it.
    http.holding = true;
    auto connected = startConnect();
    if (atAddress) {
      // The account list is answered; the address request after it is held.
      auto lookup = std::exchange(http.held, {});
      // The completion was moved out of `http.held` first, so the address request that follows
      // lands in an empty list, and the clean-up, which calls whatever is held, does not call this
      // one a second time.
      lookup.front()(http.respond(http.requests.back()));
      clock.settle();
    }
    // Pins the limit to the millisecond: still waiting at 9,999 ms, failed at 10,000 ms. In the
    // second pass the lookup took no virtual time, so the address step's ten seconds start from
    // the same instant.
    clock.advance(10s - 1ms);
    EXPECT_FALSE(connected->finished);
    clock.advance(1ms);
    EXPECT_EQ(connected->error, "TIMEOUT");
    Statuses expected{"Fetching Account..."};
    if (atAddress) expected.push_back("Opening WebSocket...");
    expected.push_back("Disconnected");
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // The request that timed out is still held. The next freshClient, or TearDown, answers it
    // after its connect has already failed.
    http.holding = false;
  }
}

// Uses 299 for the account list and 201 for the address; a created socket proves that both were
// accepted. The neighbouring 302 is refused in the failure table above.
TEST_F(BrokerTest, AGoodAnswerIsAnyStatusFrom200To299) {
  http.accountAnswers.push_back(
      answer(299, R"({"data":[{"account_id":"D","account_type":"demo"}]})"));
  http.addressAnswers.push_back(answer(201, R"({"data":{"url":"wss://broker.test/ws?otp=x"}})"));
  startConnect();
  EXPECT_EQ(sockets.created.size(), 1u);
}

// Both ids are percent-encoded byte by byte in the URLs: "1&x=2" becomes 1%26x%3D2, so it cannot
// add a query parameter, and the two bytes of an accented e become %C3%A9. Dots in the account id
// are encoded as well, since a plain ".." path segment could be resolved to a different path.
// Letters, digits, "-", "_" and "~" stay as they are.
TEST_F(BrokerTest, ApplicationIdAndAccountIdStayData) {
  struct Case {
    const char* appId;
    const char* accountId;
    const char* listUrl;
    const char* addressUrl;
  } cases[] = {
      {"1&x=2", "../x", "https://broker.test/trading/v1/options/accounts?app_id=1%26x%3D2",
       "https://broker.test/trading/v1/options/accounts/%2E%2E%2Fx/otp"},
      {"a b#c", "..", "https://broker.test/trading/v1/options/accounts?app_id=a%20b%23c",
       "https://broker.test/trading/v1/options/accounts/%2E%2E/otp"},
      {"\xC3\xA9", "D?x=1", "https://broker.test/trading/v1/options/accounts?app_id=%C3%A9",
       "https://broker.test/trading/v1/options/accounts/D%3Fx%3D1/otp"},
      {"Az09-_~", "DOT90004580", "https://broker.test/trading/v1/options/accounts?app_id=Az09-_~",
       "https://broker.test/trading/v1/options/accounts/DOT90004580/otp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appId);
    freshClient(kToken, c.appId);
    // The innermost braces form one account object and the pair around them a list, giving
    // {"data":[{...}]}.
    Json list = {{"data", {{{"account_id", c.accountId}, {"account_type", "demo"}}}}};
    http.accountAnswers.push_back(answer(200, list.dump()));
    startConnect();
    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(http.requests[0].url, c.listUrl);
    EXPECT_EQ(http.requests[1].url, c.addressUrl);
    // The header carries the application id unencoded; the encoding belongs to the URL alone.
    EXPECT_EQ(http.requests[1].headers[1],
              (std::pair<std::string, std::string>{"Deriv-App-ID", c.appId}));
  }
}

// Both values are sent as header values, where a line break would end the header and begin
// another. The cases cover CR LF in the token, a lone LF in the application id, and DEL (0x7F),
// which is a control character but no line break.
TEST_F(BrokerTest, ALineBreakInTheCredentialsFailsBeforeAnyTraffic) {
  struct Case {
    const char* token;
    const char* appId;
  } cases[] = {{"abc\r\nX-Injected: 1", "12345"}, {"abc", "1\nX: 2"}, {"abc\x7f", "1"}};
  for (const auto& c : cases) {
    freshClient(c.token, c.appId);
    auto connected = startConnect();
    // Creating the client with such values succeeds; it is connect that fails, after its first
    // status and before the first request.
    EXPECT_EQ(connected->error, "the token or the application ID holds a control character");
    EXPECT_TRUE(http.requests.empty());
    EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Disconnected"}));
  }
}

// Token and one-time address never reach an error text, a status text or the log, even where a
// lower layer's text carries them.
TEST_F(BrokerTest, SecretsStayOutOfFailuresStatusesAndLogs) {
  // Here the secret sits in the path, not in an otp query parameter, so hiding query values alone
  // would not pass.
  const std::string secretPath = "wss://broker.test/ws/k7Secret9";
  // An empty `accounts` or `address` leaves that step to the fake's default answer, and an empty
  // `refusal` lets the sockets open. `secret` is the piece of text that must not turn up anywhere.
  struct Case {
    const char* situation;
    std::optional<platform::HttpResult> accounts;
    std::optional<platform::HttpResult> address;
    std::string refusal;
    std::string secret;
  } cases[] = {
      {"bearer in a transport error",
       transportFailure("TLS failed after Authorization: Bearer " + kToken),
       {},
       "",
       kToken},
      {"token in a transport error",
       transportFailure("proxy refused " + kToken + " for you"),
       {},
       "",
       kToken},
      {"address in a reading error",
       {},
       answer(200, R"({"data":{"url":"wss://b/ws?otp=one-time-77)"),
       "",
       "one-time-77"},
      {"address in a refusal", {}, {}, "cannot open", "one-time-"},
      {"secret path in a refusal",
       {},
       answer(200, R"({"data":{"url":")" + secretPath + R"("}})"),
       "bad address",
       "k7Secret9"},
  };
  // Runs twice per case, because freshClient clears the queued answers and the refusal between the
  // direct connect and the reconnection.
  auto script = [&](const Case& c) {
    if (c.accounts) http.accountAnswers.push_back(*c.accounts);
    if (c.address) http.addressAnswers.push_back(*c.address);
    sockets.refusal = c.refusal;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    freshClient();
    script(c);
    auto connected = startConnect();
    ASSERT_TRUE(connected->finished);
    // An empty error would pass the next check without proving anything.
    EXPECT_FALSE(connected->error.empty());
    EXPECT_THAT(connected->error, ::testing::Not(::testing::HasSubstr(c.secret)));

    // The same failure during reconnection goes to the log.
    freshClient();
    connectOpen();
    // Has to come after connectOpen: the first connection uses the default answers, and the
    // scripted failure then meets the reconnection.
    script(c);
    platform::LogCapture logCapture;
    socket().drop();
    // With jitter at 0, the first reconnection attempt falls within these two seconds.
    clock.advance(2s);
    auto log = logCapture.text();
    // Shows that the failure was really logged, so the missing secret below is not just an empty
    // log.
    EXPECT_THAT(log, ::testing::HasSubstr("Reconnection to Deriv failed"));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(c.secret)));
    // connectOpen cleared the earlier statuses, so these are the ones reported since the drop.
    for (const auto& status : statuses) {
      EXPECT_THAT(status, ::testing::Not(::testing::HasSubstr(c.secret)));
    }
  }
}

// The answers' readers fail only with nalvor::Error, whatever the body holds: callers catch that.
TEST(AccountLookup, ABodyTheReaderCannotHoldFailsAsAnError) {
  // These numbers are well-formed JSON but exceed what a double can hold, about 1.8e308, so
  // parsing fails with a range error and not a syntax error. Both readers have to turn that into
  // Error as well. The failure comes while parsing, so it does not matter that a body has the
  // other reader's shape.
  for (const char* body : {R"({"data":1e999})", R"({"data":{"url":-8e88888}})", "[1e400]"}) {
    EXPECT_THROW(pickAccount(body, "demo"), Error) << body;
    EXPECT_THROW(readAddress(body), Error) << body;
  }
}

}  // namespace
}  // namespace nalvor::broker
