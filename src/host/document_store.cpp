#include "host/document_store.h"

#include <brotli/decode.h>

#include <algorithm>

namespace nalvor::host {

std::string percentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex(text[i + 1]);
      int low = hex(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string contentTypeFor(std::string_view path) {
  auto ends = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  return "text/html";
}

std::optional<std::string> brotliExpand(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out(std::max<std::size_t>(size, 64), '\0');
  size_t availableIn = size;
  const uint8_t* nextIn = data;
  size_t written = 0;
  BrotliDecoderResult result;
  do {
    if (written == out.size()) out.resize(out.size() * 2);
    size_t availableOut = out.size() - written;
    auto* nextOut = reinterpret_cast<uint8_t*>(out.data() + written);
    result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut,
                                           nullptr);
    written = out.size() - availableOut;
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream do not expand cleanly either.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || availableIn != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> DocumentStore::expand(std::string_view storedPath) const {
  for (const auto& entry : table_) {
    if (entry.path == storedPath) return brotliExpand(entry.data, entry.size);
  }
  return std::nullopt;
}

std::optional<ServedDocument> DocumentStore::serve(std::string_view requestPath) const {
  if (!requestPath.empty() && requestPath.back() == '/') requestPath.remove_suffix(1);
  std::string path = percentDecode(requestPath);
  std::string name = path.empty() ? "index.html" : (path.front() == '/' ? path.substr(1) : path);
  const std::string candidates[] = {name, name + ".html", name + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    const std::string stored = "/" + candidate;
    if (auto bytes = expand(stored)) {
      // The type follows the document actually served, so a mistyped asset path that falls back
      // to the entry document is served as HTML.
      return ServedDocument{std::move(*bytes), contentTypeFor(stored)};
    }
  }
  return std::nullopt;
}

}  // namespace nalvor::host
