#include "platform/net/ws_frame_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nalvor::net {
namespace {

using namespace std::string_literals;
using State = WsFrameReader::State;

// One frame as a server writes it; `lengthBytes` forces the 16-bit (2) or 64-bit (8) length form.
std::string frame(std::uint8_t opcode, const std::string& payload, bool fin = true,
                  std::size_t lengthBytes = 0, bool masked = false) {
  std::string out(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const char mask = masked ? static_cast<char>(0x80) : 0;
  const std::uint64_t n = payload.size();
  if (lengthBytes == 0) lengthBytes = n < 126 ? 0 : n <= 0xffff ? 2 : 8;
  if (lengthBytes == 0) {
    out += static_cast<char>(mask | static_cast<char>(n));
  } else {
    out += static_cast<char>(mask | (lengthBytes == 2 ? 126 : 127));
    for (std::size_t i = lengthBytes; i-- > 0;) out += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  if (masked) out += "\0\0\0\0"s;  // a zero key leaves the payload as it is
  return out + payload;
}
std::string text(const std::string& payload, bool fin = true) { return frame(0x1, payload, fin); }
std::string more(const std::string& payload, bool fin = true) { return frame(0x0, payload, fin); }
std::string closing(std::uint16_t code, const std::string& reason = "") {
  return frame(0x8,
               std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason);
}

// Writes down what the reader reports; long payloads by their size.
struct Recorder final : WsFrameReader::Events {
  std::vector<std::string> events;
  static std::string shown(std::string_view payload) {
    return payload.size() <= 40 ? std::string(payload)
                                : std::to_string(payload.size()) + " bytes of " + payload[0];
  }
  void message(std::string_view payload) override { events.push_back("message " + shown(payload)); }
  void ping(std::string_view payload) override { events.push_back("ping " + shown(payload)); }
  void close(std::uint16_t code, std::string_view reason) override {
    events.push_back("close " + std::to_string(code) + " " + std::string(reason));
  }
};

constexpr std::size_t kLimit = 100000;

struct Case {
  std::string name;
  std::string stream;
  std::vector<std::string> events;
  State state = State::reading;
  std::uint16_t failureCode = 0;
};

std::vector<Case> cases() {
  return {
      {"7-bit length", text("hi"), {"message hi"}},
      {"empty message", text(""), {"message "}},
      {"16-bit length", text(std::string(200, 'a')), {"message 200 bytes of a"}},
      {"longest 16-bit length", text(std::string(65535, 'b')), {"message 65535 bytes of b"}},
      {"64-bit length", text(std::string(70000, 'c')), {"message 70000 bytes of c"}},
      {"binary is not checked as text", frame(0x2, "\xff\xfe"), {"message \xff\xfe"}},
      {"several messages at once", text("one") + text("two"), {"message one", "message two"}},
      {"fragments", text("fra", false) + more("gm", false) + more("ented"), {"message fragmented"}},
      {"control frames between fragments",
       text("a", false) + frame(0x9, "p") + frame(0xa, "ignored") + more("b"),
       {"ping p", "message ab"}},
      {"a message of the limit exactly",
       text(std::string(kLimit, 'd')),
       {"message 100000 bytes of d"}},
      {"UTF-8 split across fragments", text("\xc3", false) + more("\xa9"), {"message \xc3\xa9"}},
      {"close with a code and reason",
       closing(1000, "bye") + text("after"),
       {"close 1000 bye"},
       State::closed},
      {"close without a code", frame(0x8, ""), {"close 0 "}, State::closed},
      {"close with an application's code", closing(4000), {"close 4000 "}, State::closed},

      {"masked frame", frame(0x1, "x", true, 0, true), {}, State::failed, 1002},
      {"reserved bit", "\xc1\x01x"s, {}, State::failed, 1002},
      {"unknown opcode", frame(0x3, "x"), {}, State::failed, 1002},
      {"16-bit length of a short payload", frame(0x1, "x", true, 2), {}, State::failed, 1002},
      {"64-bit length of a 16-bit payload", frame(0x1, "x", true, 8), {}, State::failed, 1002},
      {"64-bit length with its top bit", "\x81\x7f\x80\0\0\0\0\0\0\0"s, {}, State::failed, 1002},
      {"continuation with no message", more("x"), {}, State::failed, 1002},
      {"new message inside a fragmented one",
       text("a", false) + text("b"),
       {},
       State::failed,
       1002},
      {"fragmented ping", frame(0x9, "p", false), {}, State::failed, 1002},
      {"ping over 125 bytes", frame(0x9, std::string(126, 'p')), {}, State::failed, 1002},
      {"over the limit",
       text("ok") + text(std::string(kLimit + 1, 'e')),
       {"message ok"},
       State::failed,
       1009},
      {"fragments together over the limit",
       text(std::string(kLimit / 2, 'f'), false) + more(std::string(kLimit / 2 + 1, 'f')),
       {},
       State::failed,
       1009},
      {"text not UTF-8", text("ok") + text("\xff"), {"message ok"}, State::failed, 1007},
      {"UTF-8 broken across fragments", text("\xc3", false) + more("x"), {}, State::failed, 1007},
      {"close of one byte", frame(0x8, "\x03"), {}, State::failed, 1002},
      {"close code 1005", closing(1005), {}, State::failed, 1002},
      {"close code 999", closing(999), {}, State::failed, 1002},
      {"close code 2999", closing(2999), {}, State::failed, 1002},
      {"close reason not UTF-8", closing(1000, "\xff"), {}, State::failed, 1007},
  };
}

// The splits the bytes may arrive in: whole, byte by byte, and (for short streams) every cut into
// two reads.
std::vector<std::vector<std::size_t>> splits(std::size_t size) {
  std::vector<std::vector<std::size_t>> out{{size}, std::vector<std::size_t>(size, 1)};
  if (size < 400) {
    for (std::size_t cut = 1; cut < size; ++cut) out.push_back({cut, size - cut});
  }
  return out;
}

TEST(WsFrameReader, ReadsEachStreamAlikeInAnySplit) {
  for (const auto& c : cases()) {
    for (const auto& pieces : splits(c.stream.size())) {
      SCOPED_TRACE(c.name + ", in " + std::to_string(pieces.size()) + " pieces, the first of " +
                   std::to_string(pieces.empty() ? 0 : pieces[0]));
      WsFrameReader reader(kLimit);
      Recorder recorder;
      std::size_t at = 0;
      for (auto n : pieces) {
        reader.read(std::string_view(c.stream).substr(at, n), recorder);
        at += n;
      }
      ASSERT_EQ(recorder.events, c.events);
      ASSERT_EQ(reader.state(), c.state);
      if (c.state == State::failed) {
        ASSERT_EQ(reader.failureCode(), c.failureCode) << reader.failure();
        ASSERT_FALSE(reader.failure().empty());
      }
    }
  }
}

// A message whose frame is whole in the bytes handed in is read where it lies; one that spans two
// reads is copied together.
TEST(WsFrameReader, GivesAWholeFrameInPlaceAndCopiesOnlyOneThatSpansReads) {
  struct Where final : WsFrameReader::Events {
    std::vector<const char*> starts;
    void message(std::string_view payload) override { starts.push_back(payload.data()); }
    void ping(std::string_view) override {}
    void close(std::uint16_t, std::string_view) override {}
  };
  const std::string chunk = text("first") + text("second");
  WsFrameReader reader(kLimit);
  Where where;
  reader.read(std::string_view(chunk).substr(0, chunk.size() - 2), where);
  reader.read(std::string_view(chunk).substr(chunk.size() - 2), where);
  ASSERT_EQ(where.starts.size(), 2u);
  EXPECT_EQ(where.starts[0], chunk.data() + 2);
  EXPECT_TRUE(where.starts[1] < chunk.data() || where.starts[1] >= chunk.data() + chunk.size());
}

}  // namespace
}  // namespace nalvor::net
