#include "platform/net/ws_frame_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace nalvor::net {
namespace {

// A client's frame read back as a server reads it.
struct Decoded {
  std::uint8_t first = 0;
  bool masked = false;
  std::size_t lengthBytes = 0;  // 0 for the 7-bit form, else 2 or 8
  std::uint64_t length = 0;
  std::string payload;
  bool whole = false;  // the frame ends exactly at the end of the bytes
};

Decoded decode(const std::string& frame) {
  Decoded d;
  const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
  d.first = p[0];
  d.masked = (p[1] & 0x80) != 0;
  std::size_t at = 2;
  d.length = p[1] & 0x7f;
  if (d.length >= 126) {
    d.lengthBytes = d.length == 126 ? 2 : 8;
    d.length = 0;
    for (std::size_t i = 0; i < d.lengthBytes; ++i) d.length = (d.length << 8) | p[at++];
  }
  const unsigned char* key = p + at;
  at += 4;
  for (std::uint64_t i = 0; i < d.length && at + i < frame.size(); ++i) {
    d.payload += static_cast<char>(p[at + i] ^ key[i % 4]);
  }
  d.whole = at + d.length == frame.size();
  return d;
}

TEST(WsFrameWriter, WritesOneMaskedFrameWithTheShortestLength) {
  struct Case {
    WsOpcode opcode;
    std::size_t size;
    std::size_t lengthBytes;
  };
  const Case cases[] = {{WsOpcode::text, 0, 0},     {WsOpcode::text, 125, 0},
                        {WsOpcode::text, 126, 2},   {WsOpcode::binary, 65535, 2},
                        {WsOpcode::text, 65536, 8}, {WsOpcode::pong, 3, 0},
                        {WsOpcode::close, 2, 0}};
  const MaskingKeys::Key key{0x37, 0xfa, 0x21, 0x3d};
  std::string out = "left over from the frame before";
  for (const auto& c : cases) {
    std::string payload;
    for (std::size_t i = 0; i < c.size; ++i) payload += static_cast<char>('a' + i % 26);
    writeMaskedFrame(out, c.opcode, payload, key);
    const auto d = decode(out);
    SCOPED_TRACE(c.size);
    EXPECT_EQ(d.first, 0x80 | static_cast<std::uint8_t>(c.opcode));
    EXPECT_TRUE(d.masked);
    EXPECT_EQ(d.lengthBytes, c.lengthBytes);
    EXPECT_EQ(d.length, c.size);
    EXPECT_TRUE(d.whole);
    EXPECT_EQ(d.payload, payload);
    if (c.size >= 4) {
      EXPECT_NE(out.substr(out.size() - c.size), payload);  // masked on the wire
    }
  }
}

TEST(WsFrameWriter, KeysAreRandomAcrossBatches) {
  MaskingKeys keys;
  std::set<MaskingKeys::Key> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(keys.next());
  // 1000 draws of 32 random bits: a repeat has a chance of about one in ten thousand.
  EXPECT_GE(seen.size(), 999u);
  MaskingKeys other;
  EXPECT_NE(other.next(), MaskingKeys().next());
}

}  // namespace
}  // namespace nalvor::net
