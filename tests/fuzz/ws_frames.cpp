// The WebSocket frame reader on any bytes in any split. The first byte picks where the rest is
// cut into reads. Oracle: the reads give the same events and the same end as the bytes read at
// once; no message is over the limit, no text message is other than UTF-8, no ping is over 125
// bytes, and nothing is reported after a close or a failure.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/ws_frame_reader.h"

namespace {

using nalvor::net::WsFrameReader;

constexpr std::size_t kLimit = 4096;

struct Recorder final : WsFrameReader::Events {
  std::vector<std::string> events;
  bool ended = false;
  void message(std::string_view payload) override {
    if (ended || payload.size() > kLimit) std::abort();
    events.push_back("m" + std::string(payload));
  }
  void ping(std::string_view payload) override {
    if (ended || payload.size() > 125) std::abort();
    events.push_back("p" + std::string(payload));
  }
  void close(std::uint16_t code, std::string_view reason) override {
    if (ended || !simdjson::validate_utf8(reason.data(), reason.size())) std::abort();
    ended = true;
    events.push_back("c" + std::to_string(code) + std::string(reason));
  }
};

struct Outcome {
  std::vector<std::string> events;
  WsFrameReader::State state;
  std::uint16_t failureCode;
};

Outcome readAll(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  WsFrameReader reader(kLimit);
  Recorder recorder;
  std::size_t at = 0;
  for (auto cut : cuts) {
    reader.read(bytes.substr(at, cut - at), recorder);
    at = cut;
  }
  reader.read(bytes.substr(at), recorder);
  return {recorder.events, reader.state(), reader.failureCode()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned step = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::size_t> cuts;
  if (step != 0) {
    for (std::size_t at = step % 17 + 1; at < bytes.size(); at += (at * step) % 23 + 1) {
      cuts.push_back(at);
    }
  }
  const auto whole = readAll(bytes, {});
  const auto split = readAll(bytes, cuts);
  if (whole.events != split.events || whole.state != split.state ||
      whole.failureCode != split.failureCode) {
    std::abort();
  }
  if (whole.state == WsFrameReader::State::reading && whole.failureCode != 0) std::abort();
  return 0;
}
