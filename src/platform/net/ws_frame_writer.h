#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nalvor::net {

// Masking keys for a client's frames (RFC 6455, section 5.3): from OpenSSL's cryptographically
// secure generator, drawn in batches so that a frame costs no call into it most of the time.
class MaskingKeys {
 public:
  using Key = std::array<unsigned char, 4>;
  Key next();

 private:
  static constexpr std::size_t kBatch = 64;
  std::array<unsigned char, 4 * kBatch> pool_{};
  std::size_t used_ = kBatch;  // keys of the pool already given
};

// The opcodes a client writes.
enum class WsOpcode : std::uint8_t {
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA
};

// Replaces `out` with one whole frame (FIN set, no fragments) carrying `payload`, masked with
// `key` as a client's frames must be. The length takes its shortest form.
void writeMaskedFrame(std::string& out, WsOpcode opcode, std::string_view payload,
                      const MaskingKeys::Key& key);

}  // namespace nalvor::net
