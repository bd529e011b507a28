// Document lookup on any request path: a path gives one of the stored documents, expanded exactly,
// or nothing; a stored entry that does not expand is never served.
#include <brotli/encode.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/document_store.h"

namespace {

struct Table {
  std::vector<std::string> originals;
  std::vector<std::vector<unsigned char>> compressed;
  std::vector<nalvor::host::EmbeddedFile> entries;
};

std::vector<unsigned char> compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

const Table& table() {
  static const Table built = [] {
    Table t;
    const std::array<std::pair<const char*, std::string>, 4> files{{
        {"/index.html", "<!doctype html><script src=/assets/index-1a2b.js></script>"},
        {"/assets/index-1a2b.js", std::string(3000, 'x') + "export{}"},
        {"/assets/index-1a2b.css", ":root{color:#fff}"},
        {"/guide/index.html", "<p>guide</p>"},
    }};
    for (const auto& [path, text] : files) {
      t.originals.push_back(text);
      t.compressed.push_back(compress(text));
    }
    // An entry whose stored bytes are not Brotli: it must count as missing.
    t.originals.emplace_back();
    t.compressed.push_back({0xff, 0x00, 0x13, 0x37});
    const std::array<const char*, 5> paths{files[0].first, files[1].first, files[2].first,
                                           files[3].first, "/broken.js"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
      t.entries.push_back({paths[i], t.compressed[i].data(), t.compressed[i].size()});
    }
    return t;
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& t = table();
  const nalvor::host::DocumentStore store(t.entries);
  const std::string path(reinterpret_cast<const char*>(data), size);
  if (auto served = store.serve(path)) {
    bool known = false;
    for (std::size_t i = 0; i + 1 < t.originals.size(); ++i)
      known |= served->bytes == t.originals[i];
    if (!known || served->contentType.empty()) __builtin_trap();
  }
  (void)nalvor::host::percentDecode(path);
  (void)nalvor::host::contentTypeFor(path);
  return 0;
}
