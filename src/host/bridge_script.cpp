#include "host/bridge_script.h"

#include <charconv>

namespace nalvor::host {
namespace {

// The page's side of the bridge. Calls are numbered from a random start, so an answer meant for a
// page since reloaded settles nothing in the new one. Answers and view models arrive as text and
// are parsed here, so what the host evaluates is never more than a call with string literals.
constexpr std::string_view kBridgeScriptHead = R"JS((() => {
  const channel = )JS";

constexpr std::string_view kBridgeScriptBody = R"JS(;
  const listeners = [];
  const pending = new Map();
  let nextId = Math.floor(Math.random() * 2 ** 32) * 2 ** 16;
  let latest = null;
  const bridge = Object.freeze({
    call(op, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        channel.postMessage(id + ':' + JSON.stringify({ op, args: args === undefined ? null : args }));
      }).then((text) => JSON.parse(text));
    },
    onViewModel(callback) {
      listeners.push(callback);
      if (latest !== null) callback(latest);
    },
  });
  const deliver = (text) => {
    latest = JSON.parse(text);
    for (const callback of listeners) callback(latest);
  };
  const answer = (id, ok, text) => {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(text);
    else waiting.reject(new Error(text));
  };
  Object.defineProperty(window, 'nalvorBridge', { value: bridge });
  Object.defineProperty(window, '__nalvorDeliver', { value: deliver });
  Object.defineProperty(window, '__nalvorAnswer', { value: answer });
})();)JS";

// Call numbers stay below 2^53, where a script's numbers are still exact.
constexpr std::size_t kMaxCallIdDigits = 15;

}  // namespace

std::string bridgeScript(std::string_view messageChannel) {
  std::string script(kBridgeScriptHead);
  script.append(messageChannel);
  script.append(kBridgeScriptBody);
  return script;
}

std::optional<PageMessage> splitPageMessage(std::string_view message) {
  const auto colon = message.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > kMaxCallIdDigits)
    return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(message.data(), message.data() + colon, id);
  if (error != std::errc() || end != message.data() + colon) return std::nullopt;
  return PageMessage{id, message.substr(colon + 1)};
}

std::string scriptStringLiteral(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script engines, inside a string too.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == '<' || c == 0x7F) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string deliveryScript(std::string_view viewModelJson) {
  return "window.__nalvorDeliver(" + scriptStringLiteral(viewModelJson) + ");";
}

std::string answerScript(std::uint64_t callId, bool ok, std::string_view text) {
  return "window.__nalvorAnswer(" + std::to_string(callId) + ", " + (ok ? "true" : "false") + ", " +
         scriptStringLiteral(text) + ");";
}

}  // namespace nalvor::host
