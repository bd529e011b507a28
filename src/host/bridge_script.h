#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nalvor::host {

// The script installed in the page before any page script runs: the only door between the view and
// the host. It defines window.nalvorBridge on top of `messageChannel`, the engine's object whose
// postMessage(text) reaches the host.
std::string bridgeScript(std::string_view messageChannel);

// One message of the bridge script: the number of the call it asks the host to answer, and the
// call itself, still to be vetted.
struct PageMessage {
  std::uint64_t callId;
  std::string_view call;
};

// Splits "<call number>:<call>"; nothing when the message does not start with a call number.
std::optional<PageMessage> splitPageMessage(std::string_view message);

// A JavaScript string literal that reads back as `text`, safe anywhere in a script or a document:
// quotes, backslashes, control characters, "<" and the line separators U+2028 and U+2029 are
// escaped.
std::string scriptStringLiteral(std::string_view text);

// The script that hands a view model (JSON text) to the page's renderer.
std::string deliveryScript(std::string_view viewModelJson);

// The script that settles the page's call `callId`: resolved with `text` (JSON) when `ok`,
// otherwise rejected with `text` as the reason.
std::string answerScript(std::uint64_t callId, bool ok, std::string_view text);

}  // namespace nalvor::host
