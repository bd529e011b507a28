#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nalvor::net {

// Reads the frames a WebSocket server sends (RFC 6455, section 5) from the bytes as they arrive,
// in pieces of any size. A message whose frame lies whole in the bytes handed in is given as a
// view of them; only a message that spans two reads, or comes in fragments, is copied together.
// No extension is ever offered, so reserved bits fail; a server's frames are never masked. No I/O:
// the socket hands it what it read and carries out what it asks (pong, close).
class WsFrameReader {
 public:
  // What the frames said. The views last only for the call.
  class Events {
   public:
    virtual void message(std::string_view payload) = 0;  // a whole text or binary message
    virtual void ping(std::string_view payload) = 0;
    // The server's close frame: its code (0 when it names none) and its reason.
    virtual void close(std::uint16_t code, std::string_view reason) = 0;

   protected:
    ~Events() = default;
  };

  enum class State { reading, closed, failed };

  // A message of more than `maxMessageBytes` (all its fragments together) fails the reading.
  explicit WsFrameReader(std::size_t maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

  // Reads the next bytes of the stream. After the close frame or a failure the rest is ignored.
  State read(std::string_view bytes, Events& events);

  State state() const { return state_; }
  // After a failure: the close code it calls for (1002 protocol error, 1007 text that is not
  // UTF-8, 1009 too big) and what was wrong, for the log.
  std::uint16_t failureCode() const { return failureCode_; }
  const std::string& failure() const { return failure_; }

 private:
  bool startFrame(const unsigned char* header);
  bool takePayload(const char*& next, const char* end, Events& events);
  void endControl(std::string_view payload, Events& events);
  void endMessage(std::string_view payload, Events& events);
  bool fail(std::uint16_t code, std::string what);

  std::size_t maxMessageBytes_;
  State state_ = State::reading;
  std::uint16_t failureCode_ = 0;
  std::string failure_;

  // The frame being read.
  std::array<unsigned char, 14> header_{};  // a header that came in pieces
  std::size_t headerHave_ = 0;
  bool inFrame_ = false;  // its header read, some payload to come
  bool fin_ = false;
  std::uint8_t opcode_ = 0;
  std::uint64_t payloadLeft_ = 0;
  bool payloadSplit_ = false;  // part of its payload was copied from an earlier read
  std::string control_;        // a control frame's payload that came in pieces

  // The message being read: whether one has begun (fragments to come), its kind, its bytes when
  // they are copied.
  bool messageOpen_ = false;
  bool messageText_ = false;
  std::string message_;
};

}  // namespace nalvor::net
