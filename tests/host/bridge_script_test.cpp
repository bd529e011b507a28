#include "host/bridge_script.h"

#include <gtest/gtest.h>

#include "platform/numbers.h"

namespace nalvor::host {
namespace {

TEST(ScriptStringLiteral, ReadsBackAsTheTextAndNeverEndsAScriptOrALine) {
  const std::string texts[] = {
      "",
      R"({"statusText":"Connected"})",
      "</script><script>alert(1)</script>",
      R"(say "hi" and 'bye')",
      R"(C:\path\n)",
      "line\nbreak\rcarriage\ttab\x01\x1f\x7f",
      "separators \xE2\x80\xA8 and \xE2\x80\xA9 end",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x88",  // kept as UTF-8
  };
  for (const auto& text : texts) {
    const std::string literal = scriptStringLiteral(text);
    // Every escape used is also JSON's, so a JSON reading of the literal is the script's reading.
    const Json read = Json::parse(literal, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(read.is_string()) << literal;
    EXPECT_EQ(read.get<std::string>(), text) << literal;
    EXPECT_EQ(literal.find('<'), std::string::npos) << literal;
    EXPECT_EQ(literal.find('\n'), std::string::npos) << literal;
    EXPECT_EQ(literal.find('\r'), std::string::npos) << literal;
    EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos) << literal;
    EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos) << literal;
  }
  EXPECT_EQ(scriptStringLiteral("a\"b</c\xE2\x80\xA8"), R"("a\"b\u003c/c\u2028")");
}

TEST(BridgeScripts, AnswersAndViewModelsReachThePageAsTextOnly) {
  EXPECT_EQ(answerScript(281474976710655, false, "operation not granted: fetch"),
            R"(window.__nalvorAnswer(281474976710655, false, "operation not granted: fetch");)");
  EXPECT_EQ(answerScript(7, true, R"({"a":"</script>"})"),
            R"(window.__nalvorAnswer(7, true, "{\"a\":\"\u003c/script>\"}");)");
  EXPECT_EQ(deliveryScript(R"({"brand":"N</script>"})"),
            R"(window.__nalvorDeliver("{\"brand\":\"N\u003c/script>\"}");)");
}

TEST(BridgeScripts, TheBridgeTalksThroughTheEnginesChannel) {
  const std::string script = bridgeScript("window.engine.channel");
  EXPECT_NE(script.find("const channel = window.engine.channel;"), std::string::npos);
  EXPECT_NE(script.find("'__nalvorAnswer'"), std::string::npos);
  EXPECT_NE(script.find("'__nalvorDeliver'"), std::string::npos);
}

TEST(PageMessages, ACallNumberComesFirst) {
  struct Case {
    const char* message;
    bool valid;
    std::uint64_t id;
    const char* call;
  } cases[] = {
      {R"(12:{"op":"ready","args":null})", true, 12, R"({"op":"ready","args":null})"},
      {"0:", true, 0, ""},
      {"1:2:3", true, 1, "2:3"},
      {"281474976710655:{}", true, 281474976710655, "{}"},
      {"999999999999999:{}", true, 999999999999999, "{}"},
      {"1000000000000000:{}", false, 0, ""},  // more digits than a script's exact numbers
      {R"({"op":"ready"})", false, 0, ""},
      {":{}", false, 0, ""},
      {"", false, 0, ""},
      {"12", false, 0, ""},
      {"-1:{}", false, 0, ""},
      {"+1:{}", false, 0, ""},
      {"1a:{}", false, 0, ""},
      {" 1:{}", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto message = splitPageMessage(c.message);
    ASSERT_EQ(message.has_value(), c.valid) << c.message;
    if (!message) continue;
    EXPECT_EQ(message->callId, c.id) << c.message;
    EXPECT_EQ(message->call, c.call) << c.message;
  }
}

}  // namespace
}  // namespace nalvor::host
