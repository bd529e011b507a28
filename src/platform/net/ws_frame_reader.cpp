/*
 * Turns a byte stream into message, ping and close events. read() loops over the bytes: startFrame
 * checks a complete header and sets up the frame's state, takePayload consumes what has arrived,
 * and endControl or endMessage reports the finished payload. Whatever is incomplete stays in the
 * members until the next call, so one reader serves one connection and must get its bytes in
 * order. A close frame or a failure ends the loop for good.
 */
#include "platform/net/ws_frame_reader.h"

#include <simdjson.h>

#include <algorithm>

namespace nalvor::net {
namespace {

constexpr std::uint8_t kContinuation = 0x0;
constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kBinary = 0x2;
constexpr std::uint8_t kClose = 0x8;
constexpr std::uint8_t kPing = 0x9;
constexpr std::uint8_t kPong = 0xa;
constexpr std::size_t kMaxControlPayload = 125;
// A message copied together gives its memory back once it was larger than this.
constexpr std::size_t kKeptMessageCapacity = 1u << 20;

// The header's size, from its second byte: the 7-bit length says whether a 16-bit or a 64-bit
// length follows, and the mask bit whether a key does.
std::size_t headerSize(unsigned char second) {
  // A second byte of 0x7e means a 16-bit length and no mask, so 4 bytes; 0xff means a 64-bit
  // length and a key, so 14, the capacity of header_.
  const unsigned length7 = second & 0x7fu;
  return 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((second & 0x80u) != 0 ? 4 : 0);
}

// The codes a close frame may carry (RFC 6455, section 7.4), as Beast reads them.
bool validCloseCode(std::uint16_t code) {
  // Codes from 3000 up pass, as do those from 1000 to 1015 that are not listed below.
  if (code < 1000 || (code >= 1016 && code <= 2999)) return false;
  switch (code) {
    case 1004:
    case 1005:
    case 1006:
    case 1014:
    case 1015:
      return false;
    default:
      return true;
  }
}

bool utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace

WsFrameReader::State WsFrameReader::read(std::string_view bytes, Events& events) {
  const char* next = bytes.data();
  const char* const end = next + bytes.size();
  while (state_ == State::reading) {
    if (!inFrame_) {
      if (next == end) break;
      const auto available = static_cast<std::size_t>(end - next);
      const unsigned char* header = nullptr;
      // The header is read in place only when no earlier piece of it is stored; otherwise its
      // bytes are gathered in header_.
      if (headerHave_ == 0 && available >= 2 &&
          available >= headerSize(static_cast<unsigned char>(next[1]))) {
        header = reinterpret_cast<const unsigned char*>(next);
        next += headerSize(header[1]);
      } else {
        // The size is known only once the second byte is in, so the condition works it out again
        // for each byte.
        while (next != end && (headerHave_ < 2 || headerHave_ < headerSize(header_[1]))) {
          header_[headerHave_++] = static_cast<unsigned char>(*next++);
        }
        if (headerHave_ < 2 || headerHave_ < headerSize(header_[1])) break;
        header = header_.data();
        headerHave_ = 0;
      }
      if (!startFrame(header)) break;
    }
    // Runs even with no bytes left, so a frame with an empty payload completes without waiting for
    // another read.
    if (!takePayload(next, end, events)) break;
  }
  return state_;
}

bool WsFrameReader::startFrame(const unsigned char* header) {
  if ((header[0] & 0x70u) != 0) return fail(1002, "a frame with reserved bits set");
  if ((header[1] & 0x80u) != 0) return fail(1002, "a masked frame");
  fin_ = (header[0] & 0x80u) != 0;
  opcode_ = header[0] & 0x0fu;
  std::uint64_t length = header[1] & 0x7fu;
  if (length >= 126) {
    const std::size_t bytes = length == 126 ? 2 : 8;
    length = 0;
    // The length is big-endian: 0x01 0x2c gives 300.
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header[2 + i];
    if (bytes == 8 && (length >> 63) != 0)
      return fail(1002, "a 64-bit length with its top bit set");
    // A 16-bit length must be at least 126 and a 64-bit one at least 65536, or a shorter form
    // would have done.
    if (length < (bytes == 2 ? 126u : 0x10000u)) {
      return fail(1002, "a length not written in its shortest form");
    }
  }
  switch (opcode_) {
    case kContinuation:
      if (!messageOpen_) return fail(1002, "a continuation frame with no message begun");
      break;
    case kText:
    case kBinary:
      if (messageOpen_) return fail(1002, "a new message before the last one ended");
      messageOpen_ = true;
      messageText_ = opcode_ == kText;
      break;
    // Control frames may come between a message's fragments, so these cases leave the message
    // state alone.
    case kClose:
    case kPing:
    case kPong:
      if (!fin_) return fail(1002, "a fragmented control frame");
      if (length > kMaxControlPayload) return fail(1002, "a control frame over 125 bytes");
      break;
    default:
      return fail(1002, "a frame of an unknown opcode");
  }
  // Subtracting cannot wrap, because this check keeps message_ within the limit, whereas adding a
  // huge length could. With a limit of 1000 and 600 bytes held, a fragment of 401 fails before any
  // of it is stored.
  if (opcode_ < kClose && length > maxMessageBytes_ - message_.size()) {
    return fail(1009, "a message over the size limit");
  }
  payloadLeft_ = length;
  payloadSplit_ = false;
  inFrame_ = true;
  return true;
}

// Takes what is here of the frame's payload; true once the frame is read whole.
bool WsFrameReader::takePayload(const char*& next, const char* end, Events& events) {
  const auto available = static_cast<std::size_t>(end - next);
  const bool control = opcode_ >= kClose;
  if (!payloadSplit_ && payloadLeft_ <= available) {
    const std::string_view payload(next, static_cast<std::size_t>(payloadLeft_));
    next += payload.size();
    inFrame_ = false;
    if (control) {
      endControl(payload, events);
    } else if (fin_ && message_.empty()) {
      endMessage(payload, events);
    } else {
      // Fragments must be copied, since the view of them ends with this read.
      message_.append(payload);
      if (fin_) endMessage(message_, events);
    }
    return true;
  }
  const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, available));
  (control ? control_ : message_).append(next, taken);
  next += taken;
  payloadLeft_ -= taken;
  // Set even when nothing was taken; the rest of the frame then goes through the buffer.
  payloadSplit_ = true;
  if (payloadLeft_ > 0) return false;
  inFrame_ = false;
  if (control) {
    endControl(control_, events);
    control_.clear();
  } else if (fin_) {
    endMessage(message_, events);
  }
  return true;
}

// A failure here shows only in state_: takePayload still returns true, and the loop in read()
// stops on the state.
void WsFrameReader::endControl(std::string_view payload, Events& events) {
  switch (opcode_) {
    case kPing:
      events.ping(payload);
      return;
    case kClose: {
      if (payload.size() == 1) {
        fail(1002, "a close frame of one byte");
        return;
      }
      std::uint16_t code = 0;
      std::string_view reason;
      if (payload.size() >= 2) {
        // The code is big-endian: 0x03 0xe8 gives 1000. An empty payload skips this and reports
        // code 0 with no reason.
        code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                          static_cast<unsigned char>(payload[1]));
        reason = payload.substr(2);
        if (!validCloseCode(code)) {
          fail(1002, "a close frame with an invalid code");
          return;
        }
        if (!utf8(reason)) {
          fail(1007, "a close reason that is not UTF-8");
          return;
        }
      }
      state_ = State::closed;
      events.close(code, reason);
      return;
    }
    default:  // a pong: nothing was asked of it
      return;
  }
}

void WsFrameReader::endMessage(std::string_view payload, Events& events) {
  messageOpen_ = false;
  // Checked over the whole message, because a character may be split between fragments.
  if (messageText_ && !utf8(payload)) {
    fail(1007, "a text message that is not UTF-8");
    return;
  }
  // The payload may be a view of message_, so the buffer is emptied only after the call.
  events.message(payload);
  if (message_.capacity() > kKeptMessageCapacity) {
    std::string().swap(message_);
  } else {
    message_.clear();
  }
}

// Returns false so that callers can record the failure and stop in one statement.
bool WsFrameReader::fail(std::uint16_t code, std::string what) {
  state_ = State::failed;
  failureCode_ = code;
  failure_ = std::move(what);
  return false;
}

}  // namespace nalvor::net
