/*
 * Builds a client's outgoing WebSocket frames. MaskingKeys hands out random keys from a pool it
 * refills when used up, and writeMaskedFrame lays header, key and masked payload into one buffer.
 * The caller joins the two and needs a new key for each frame.
 */
#include "platform/net/ws_frame_writer.h"

#include <openssl/rand.h>

#include "platform/error.h"

namespace nalvor::net {

MaskingKeys::Key MaskingKeys::next() {
  // True on the first call too, since used_ starts at kBatch.
  if (used_ == kBatch) {
    if (RAND_bytes(pool_.data(), static_cast<int>(pool_.size())) != 1) {
      throw Error("WebSocket masking keys: the random generator failed");
    }
    used_ = 0;
  }
  Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = pool_[4 * used_ + i];
  ++used_;
  return key;
}

// The payload must not be a view of out, which is cleared before the payload is read.
void writeMaskedFrame(std::string& out, WsOpcode opcode, std::string_view payload,
                      const MaskingKeys::Key& key) {
  const std::size_t n = payload.size();
  out.clear();
  // The largest header takes 2 + 8 + 4 bytes.
  out.reserve(14 + n);
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xffff) {
    // For 300 bytes the length is written as 126, then 0x01 0x2c.
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) {
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff));
    }
  }
  for (unsigned char k : key) out.push_back(static_cast<char>(k));
  const std::size_t start = out.size();
  out.resize(start + n);
  auto* to = reinterpret_cast<unsigned char*>(out.data() + start);
  const auto* from = reinterpret_cast<const unsigned char*>(payload.data());
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i] ^ key[i & 3];
}

}  // namespace nalvor::net
