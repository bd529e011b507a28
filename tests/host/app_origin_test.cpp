#include "host/app_origin.h"

#include <gtest/gtest.h>

#include "packed_table.h"

namespace nalvor::host {
namespace {

using Outcome = platform::SchemeResponse::Outcome;

TEST(AppOrigin, ServesStoredDocumentsToItsOwnOriginOnly) {
  PackedTable table;
  table.add("/index.html", "<!doctype html>");
  table.add("/assets/index-B0S0kud5.js", "console.log(1)");
  const DocumentStore documents(table.entries());
  const DocumentStore empty({});
  const InterfaceGrant grant;

  struct Case {
    const DocumentStore* store;
    const char* uri;
    const char* path;
    Outcome outcome;
    const char* reason;
    const char* bytes;
    const char* type;
  } cases[] = {
      {&documents, "app://main/", "/", Outcome::served, "", "<!doctype html>", "text/html"},
      {&documents, "app://main/assets/index-B0S0kud5.js", "/assets/index-B0S0kud5.js",
       Outcome::served, "", "console.log(1)", "text/javascript"},
      {&documents, "APP://Main/missing.css", "/missing.css", Outcome::served, "", "<!doctype html>",
       "text/html"},
      {&documents, "app://other/", "/", Outcome::forbidden, "not served", "", ""},
      {&documents, "app://main.evil/", "/", Outcome::forbidden, "not served", "", ""},
      {&documents, "app:main/", "/", Outcome::forbidden, "not served", "", ""},
      {&empty, "app://main/", "/", Outcome::notFound, "no document", "", ""},
  };
  for (const auto& c : cases) {
    auto response = serveAppRequest(*c.store, grant, c.uri, c.path);
    EXPECT_EQ(response.outcome, c.outcome) << c.uri;
    EXPECT_EQ(response.reason, c.reason) << c.uri;
    EXPECT_EQ(response.bytes, c.bytes) << c.uri;
    EXPECT_EQ(response.contentType, c.type) << c.uri;
    if (c.outcome != Outcome::served) {
      EXPECT_TRUE(response.headers.empty()) << c.uri;
      continue;
    }
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        response.headers,
        (Headers{{"Content-Security-Policy",
                  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                  "img-src 'self' data:; font-src 'self'; connect-src 'none'; frame-src 'none'; "
                  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
                 {"Access-Control-Allow-Origin", "app://main"}}))
        << c.uri;
  }
}

TEST(AppOrigin, KeepsTheViewOnItsOriginInItsOneWindow) {
  const InterfaceGrant grant;
  EXPECT_EQ(schemeOf(grant), "app");
  struct Case {
    const char* uri;
    bool newWindow;
    bool allowed;
  } cases[] = {
      {"app://main/", false, true},          {"app://main/index.html?x=1#top", false, true},
      {"APP://MAIN/", false, true},          {"app://main/", true, false},
      {"https://deriv.com/", false, false},  {"https://deriv.com/", true, false},
      {"http://127.0.0.1:9/", false, false}, {"app://main.evil/", false, false},
      {"app://mainx/", false, false},        {"app://user@main/", false, false},
      {"about:blank", false, false},         {"data:text/html,<p>", false, false},
      {"file:///etc/passwd", false, false},  {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigationAllowed(c.uri, c.newWindow, grant), c.allowed)
        << c.uri << (c.newWindow ? " (new window)" : "");
  }
}

}  // namespace
}  // namespace nalvor::host
