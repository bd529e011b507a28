#include "host/document_store.h"

#include <gtest/gtest.h>

#include "packed_table.h"

namespace nalvor::host {
namespace {

// A store shaped like the built one, plus an entry whose data is not valid Brotli.
class Store : public ::testing::Test {
 protected:
  void add(std::string path, const std::string& bytes, bool packed = true) {
    table_.add(std::move(path), bytes, packed);
  }
  DocumentStore store() const { return DocumentStore(table_.entries()); }

  PackedTable table_;
};

TEST_F(Store, ChoosesTheDocumentForEveryKindOfPath) {
  const std::string html = "<!doctype html><div id=\"root\"></div>";
  const std::string js =
      std::string(200000, 'x') + "console.log(1)";  // larger than its packed form
  add("/index.html", html);
  add("/assets/index-B0S0kud5.js", js);
  add("/assets/index-B1ysxd96.css", "body{}");
  add("/broken.html", "not brotli at all", /*packed=*/false);

  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"/", html, "text/html"},
      {"", html, "text/html"},
      {"/index.html", html, "text/html"},
      {"/index", html, "text/html"},
      {"/index/", html, "text/html"},
      {"/index%2Ehtml", html, "text/html"},
      {"/index%2ehtml", html, "text/html"},
      {"/assets/index-B0S0kud5.js", js, "text/javascript"},
      {"/assets/index-B1ysxd96.css", "body{}", "text/css"},
      {"/assets/index-B1ysxd96.css/", "body{}", "text/css"},
      {"/assets/missing.js", html, "text/html"},
      {"/assets/", html, "text/html"},
      {"/broken", html, "text/html"},  // does not expand cleanly: the lookup goes on
      {"/../index.html", html, "text/html"},
      {"/%zz", html, "text/html"},
  };
  for (const auto& c : cases) {
    auto served = store().serve(c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->bytes, c.bytes) << c.path;
    EXPECT_EQ(served->contentType, c.type) << c.path;
  }
}

TEST_F(Store, ExpandsAgainOnEveryRequest) {
  add("/index.html", "first");
  auto a = store().serve("/");
  auto b = store().serve("/");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bytes, b->bytes);
  EXPECT_NE(a->bytes.data(), b->bytes.data());
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  EXPECT_EQ(percentDecode("/a%20b%2F"), "/a b/");
  EXPECT_EQ(percentDecode("100%"), "100%");
  EXPECT_EQ(percentDecode("%4"), "%4");
  EXPECT_EQ(percentDecode("%g0"), "%g0");
}

TEST(BrotliExpand, RejectsTruncatedAndTrailingData) {
  const std::string packed = pack(std::string(5000, 'a'));
  auto data = reinterpret_cast<const unsigned char*>(packed.data());
  EXPECT_EQ(brotliExpand(data, packed.size()), std::string(5000, 'a'));
  EXPECT_FALSE(brotliExpand(data, packed.size() - 1));
  const std::string trailing = packed + "xx";
  EXPECT_FALSE(
      brotliExpand(reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()));
}

}  // namespace
}  // namespace nalvor::host
