#include "host/bridge.h"

#include <gtest/gtest.h>

namespace nalvor::host {
namespace {

TEST(Bridge, AcceptsOnlyGrantedCallsFromTheAppsOwnOrigin) {
  const InterfaceGrant grant;
  struct Case {
    const char* page;
    std::string message;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"app://main/", R"({"op":"ready"})", ""},
      {"app://main/index.html", R"({"op":"intent","args":{"kind":"press","button":"buy"}})", ""},
      {"APP://MAIN/", R"({"op":"ready","args":null})", ""},
      {"app://main/", R"({"op":"fetch","args":{}})", "operation not granted: fetch"},
      {"app://main/", R"({"op":"window_set_size","args":{"w":1}})",
       "operation not granted: window_set_size"},
      {"https://evil.example/", R"({"op":"ready"})",
       "refused: the page is not of the app's origin"},
      {"app://main.evil/", R"({"op":"ready"})", "refused: the page is not of the app's origin"},
      {"app://x@main/", R"({"op":"ready"})", "refused: the page is not of the app's origin"},
      {"about:blank", R"({"op":"ready"})", "refused: the page is not of the app's origin"},
      {"app://main/", "not json", "refused: the message is not a JSON object"},
      {"app://main/", "[1,2]", "refused: the message is not a JSON object"},
      {"app://main/", R"({"args":{}})", "refused: no operation named"},
      {"app://main/", R"({"op":7})", "refused: no operation named"},
      {"app://main/", R"({"op":"intent","args":[1]})", "refused: the arguments are not an object"},
      {"app://main/",
       R"({"op":"intent","args":{"x":")" + std::string(kMaxBridgeMessage, 'a') + R"("}})",
       "refused: message too large"},
  };
  for (const auto& c : cases) {
    auto verdict = vetBridgeMessage(c.page, c.message, grant);
    EXPECT_EQ(verdict.refusal, c.refusal) << c.page << " " << c.message.substr(0, 60);
    EXPECT_EQ(verdict.call.has_value(), std::string(c.refusal).empty());
  }
}

}  // namespace
}  // namespace nalvor::host
